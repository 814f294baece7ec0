#pragma once
// The update check as the program runs it: on its own thread, posting the prompt to the GUI
// thread when the server offers a newer build.

#include <functional>
#include <memory>
#include <string>

#include "app/delivery.h"
#include "app/update_check.h"
#include "app/utils.h"
#include "kit/dialogs.h"

namespace harbix::app::ui {

// Starts the check on a daemon thread and returns it. The prompt is shown through `post` (the
// main frame's, so that no prompt comes up once the frame is gone) unless a later check of
// `checks` was started meanwhile. No server setting: no thread, nullptr.
std::shared_ptr<ThreadHandle> start_update_check(const std::string& server, Post post,
                                                 std::shared_ptr<Latest> checks);

// The prompt: "发现新版本", asking whether to open the download page; OK opens it with the
// system's browser (`open` replaces that in tests). Returns whether OK was chosen.
bool show_update_prompt(const UpdateOffer& offer, const std::function<void(const wxString&)>& open = {});

}  // namespace harbix::app::ui

#pragma once
// The update check as the program runs it: on its own thread, posting the prompt to the GUI
// thread when the server offers a newer build.

#include <functional>
#include <memory>
#include <string>

#include "app/update_check.h"
#include "app/utils.h"
#include "kit/dialogs.h"

namespace harbix::app::ui {

// Starts the check on a daemon thread and returns it; `post` hands a call to the GUI thread
// (the program uses kit::GuiQueue::post). No server setting: no thread, nullptr.
std::shared_ptr<ThreadHandle> start_update_check(const std::string& server,
                                                 std::function<void(std::function<void()>)> post);

// The prompt: "发现新版本", asking whether to open the download page; OK opens it with the
// system's browser (`open` replaces that in tests). Returns whether OK was chosen.
bool show_update_prompt(const UpdateOffer& offer, const std::function<void(const wxString&)>& open = {});

}  // namespace harbix::app::ui

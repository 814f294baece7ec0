#pragma once
// The error-log window: error.log (ill-formed bytes replaced), then every new error record as
// it is logged, from any thread, until the window closes. Any number may be open, each with
// its own live log; records come in batches, so a flood of them costs the GUI thread one
// posted call per turn of its loop, not one per record. GUI thread.

#include <memory>

#include "app/logging.h"
#include "kit/gui_post.h"
#include "workspace/ui/file_viewer.h"

namespace harbix::app::ui {

class LogFrame : public workspace::ui::file_viewer {
 public:
  explicit LogFrame(wxWindow* parent = nullptr);
  ~LogFrame() override;

  std::filesystem::path file_path = "error.log";
  std::unique_ptr<LiveLog> handler;  // until the window closes

 private:
  kit::WindowLife life_;
};

}  // namespace harbix::app::ui

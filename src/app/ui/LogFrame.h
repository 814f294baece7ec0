#pragma once
// The error-log window: error.log (ill-formed bytes replaced, read on a worker), then every new
// error record as it is logged, from any thread, until the window closes. Any number may be open, each with
// its own live log; records come in batches, so a flood of them costs the GUI thread one
// posted call per turn of its loop, not one per record. GUI thread.

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/logging.h"
#include "kit/gui_post.h"
#include "workspace/ui/file_viewer.h"

namespace harbix::app::ui {

class LogFrame : public workspace::ui::file_viewer {
 public:
  explicit LogFrame(wxWindow* parent = nullptr);
  ~LogFrame() override;

  // "保存": error.log becomes the shown text followed by every record of the file that this
  // window never showed (logged while it was flooded, or after it read the file), so that
  // nothing the engineer did not see is removed.
  void save() override;
  // Records this window could not show (they stay in error.log); shown in its status bar.
  std::size_t unshown() const { return unshown_; }
  // Until the file's text is in.
  bool reading() const { return !read_; }

  std::filesystem::path file_path = "error.log";
  std::unique_ptr<LiveLog> handler;  // until the window closes

 private:
  void count_shown(const std::string& line) { ++shown_[line]; }
  void show_unshown();
  void show_file(const std::string& text);
  void append(const std::vector<std::string>& lines);

  std::unordered_map<std::string, std::size_t> shown_;  // every line ever shown, by text
  std::size_t unshown_ = 0;
  bool read_ = false;
  std::vector<std::string> early_;  // records that came before the file was read
  kit::WindowLife life_;
};

}  // namespace harbix::app::ui

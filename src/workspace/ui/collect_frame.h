#pragma once
// The result window of "执行并汇总": one row per host (exit status, run time, first line of its
// output), hosts whose output is the same under one group row ("12 台主机输出相同"), failures
// first, the whole output of the selected row below, and "导出CSV". The command runs on the
// hosts through a workspace::CollectRun owned by the window; closing the window stops waiting
// for it. GUI thread only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "kit/gui_post.h"
#include "workspace/collect.h"
#include "workspace/collect_summary.h"

namespace harbix::kit {
class mButton;
class mHyperTreeList;
class mSTC;
struct CellNode;
}  // namespace harbix::kit

namespace harbix::workspace::ui {

inline constexpr std::string_view kCollectButton = "执行并汇总";
inline constexpr std::string_view kCollectTitle = "执行结果";
inline constexpr std::string_view kNoneChecked = "请先在会话列表中勾选主机";
inline constexpr std::string_view kExportCsv = "导出CSV";

class collect_frame : public wxFrame {
 public:
  // Starts the run at once.
  collect_frame(wxWindow* parent, std::vector<CollectTarget> targets, const std::string& command,
                CollectOptions options);
  ~collect_frame() override;

  // The hosts that answered so far, in the order they did.
  const std::vector<HostRun>& runs() const { return runs_; }
  const std::vector<RunGroup>& groups() const { return groups_; }
  bool finished() const { return finished_; }
  std::size_t total() const { return total_; }
  // What a row shows: a host's run, or a group of several (its first member's output).
  struct RowShows {
    std::size_t group = 0;
    std::optional<std::size_t> run;  // unset: the group row
  };
  std::optional<RowShows> row_shows(kit::CellNode* node) const;

  // The file "导出CSV" writes to: a save dialog; an empty path cancels. Replaceable (tests).
  std::function<std::filesystem::path()> choose_file;
  // Writes the CSV; a failure is shown in a message box.
  void export_to(const std::filesystem::path& file);

  wxStaticText* command_label;
  wxStaticText* summary;
  kit::mHyperTreeList* tree;
  kit::mSTC* output;
  kit::mButton* bt_export;

 private:
  void on_results(std::vector<HostRun>&& runs);
  void on_done();
  void rebuild();
  void show_summary();
  void show_output(kit::CellNode* node);
  kit::CellNode* add_run_row(std::size_t run, kit::CellNode* parent);

  std::vector<HostRun> runs_;
  std::vector<RunGroup> groups_;
  std::map<kit::CellNode*, RowShows> rows_;
  std::size_t total_ = 0;
  bool finished_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds took_{0};
  wxTimer redraw_;
  kit::WindowLife life_;
  std::unique_ptr<CollectRun> run_;
};

}  // namespace harbix::workspace::ui

#include "workspace/ui/collect_frame.h"

#include <exception>

#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include "kit/Images.h"
#include "kit/dialogs.h"
#include "kit/look.h"
#include "kit/mButton.h"
#include "kit/mHyperTreeList.h"
#include "kit/mSTC.h"
#include "workspace/saved_name.h"

namespace harbix::workspace::ui {

namespace {

enum BallImage { green_ball = 0, red_ball = 1 };

wxString from_utf8(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

std::string first_command_line(const std::string& command) {
  HostRun shown;
  shown.out = command;
  return first_line(shown);
}

}  // namespace

collect_frame::collect_frame(wxWindow* parent, std::vector<CollectTarget> targets, const std::string& command,
                             CollectOptions options)
    : wxFrame(parent, wxID_ANY, from_utf8(kCollectTitle) + " - " + from_utf8(first_command_line(command)),
              wxDefaultPosition, wxSize(900, 640)),
      total_(targets.size()),
      started_(std::chrono::steady_clock::now()) {
  SetBackgroundColour(kit::bgcolor());
  auto* top = new wxPanel(this);
  top->SetBackgroundColour(kit::bgcolor());
  command_label =
      new wxStaticText(top, wxID_ANY, wxString::FromUTF8("命令：") + from_utf8(first_command_line(command)));
  summary = new wxStaticText(top, wxID_ANY, "");
  bt_export = new kit::mButton(top, from_utf8(kExportCsv), "blue");

  auto* split = new wxSplitterWindow(top, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3DSASH);
  split->SetMinimumPaneSize(80);
  split->SetSashGravity(0.6);
  tree = new kit::mHyperTreeList(split, {"主机", "退出状态", "耗时", "输出（首行）"});
  tree->setColumnWidth({190, 80, 70, 520});
  tree->SetBackgroundColour(*wxWHITE);
  tree->setImageList({kit::get_image("greenball"), kit::get_image("redball")});
  tree->AddRoot("hosts");
  output = new kit::mSTC(split, kit::mSTC::plain);
  output->SetReadOnly(true);
  split->SplitHorizontally(tree, output, 380);

  auto* header = new wxBoxSizer(wxHORIZONTAL);
  header->Add(summary, 1, wxALIGN_CENTER_VERTICAL);
  header->Add(bt_export, 0, wxALIGN_CENTER_VERTICAL);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(command_label, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
  column->Add(header, 0, wxEXPAND | wxALL, 8);
  column->Add(split, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  top->SetSizer(column);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 1, wxEXPAND);
  SetSizer(sizer);

  choose_file = [this]() -> std::filesystem::path {
    const wxString name = from_utf8(kCollectTitle) + wxDateTime::Now().Format("-%Y%m%d-%H%M%S.csv");
    wxFileDialog dlg(this, from_utf8(kExportCsv), "", name, "CSV (*.csv)|*.csv", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dlg.ShowModal() != wxID_OK) return {};
    return utf8_path(std::string(dlg.GetPath().utf8_str()));
  };
  bt_export->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (const auto file = choose_file(); !file.empty()) export_to(file);
  });
  tree->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this](wxDataViewEvent& event) {
    show_output(event.GetItem().IsOk() ? tree->node_of(event.GetItem()) : nullptr);
  });

  redraw_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { rebuild(); });
  show_summary();
  CollectRun::Events events;
  events.results = [this](std::vector<HostRun>&& runs) { on_results(std::move(runs)); };
  events.done = [this] { on_done(); };
  run_ = std::make_unique<CollectRun>(life_.poster(), std::move(events), std::move(targets), command, options);
}

collect_frame::~collect_frame() = default;

std::optional<collect_frame::RowShows> collect_frame::row_shows(kit::CellNode* node) const {
  const auto found = rows_.find(node);
  if (found == rows_.end()) return std::nullopt;
  return found->second;
}

void collect_frame::on_results(std::vector<HostRun>&& runs) {
  for (auto& run : runs) runs_.push_back(std::move(run));
  // Regrouping redraws every row: while answers pour in, a few times a second is enough.
  if (!redraw_.IsRunning()) redraw_.StartOnce(150);
}

void collect_frame::on_done() {
  finished_ = true;
  took_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  redraw_.Stop();
  rebuild();
}

kit::CellNode* collect_frame::add_run_row(std::size_t index, kit::CellNode* parent) {
  const HostRun& run = runs_[index];
  kit::CellNode* row = tree->addItem(
      {from_utf8(run.host), from_utf8(status_text(run)), from_utf8(elapsed_text(run)), from_utf8(first_line(run))},
      parent);
  tree->SetItemImage(row, run_failed(run) ? red_ball : green_ball);
  return row;
}

void collect_frame::rebuild() {
  // The selection is a host (or a group, by its first host) and survives the regrouping.
  std::optional<std::pair<std::string, bool>> selected;
  if (auto* node = tree->GetSelectionNode())
    if (const auto shows = row_shows(node)) {
      const std::size_t run = shows->run ? *shows->run : groups_[shows->group].members.front();
      selected = std::make_pair(runs_[run].host, !shows->run.has_value());
    }
  groups_ = group_runs(runs_);
  tree->Freeze();
  tree->DeleteChildren(tree->root);
  rows_.clear();
  kit::CellNode* reselect = nullptr;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    const RunGroup& group = groups_[g];
    kit::CellNode* parent = nullptr;
    if (group.members.size() > 1) {
      const HostRun& first = runs_[group.members.front()];
      parent = tree->addItem({from_utf8(group_label(group.members.size())), from_utf8(status_text(first)), "",
                              from_utf8(workspace::first_line(first))});
      tree->SetItemImage(parent, group.failed ? red_ball : green_ball);
      rows_[parent] = {g, std::nullopt};
      if (selected && selected->second && runs_[group.members.front()].host == selected->first) reselect = parent;
    }
    for (std::size_t run : group.members) {
      kit::CellNode* row = add_run_row(run, parent);
      rows_[row] = {g, run};
      if (selected && !selected->second && runs_[run].host == selected->first) reselect = row;
    }
    if (parent) tree->Expand(parent);
  }
  tree->Thaw();
  if (reselect) tree->Select(tree->item_of(reselect));
  show_summary();
}

void collect_frame::show_summary() {
  std::size_t failed = 0;
  for (const auto& run : runs_) failed += run_failed(run) ? 1 : 0;
  wxString text =
      wxString::Format(wxString::FromUTF8("%s %zu/%zu 台，失败 %zu，%zu 组"),
                       wxString::FromUTF8(finished_ ? "完成" : "执行中"), runs_.size(), total_, failed, groups_.size());
  if (finished_) text += wxString::Format(wxString::FromUTF8("，用时 %.2f 秒"), double(took_.count()) / 1000.0);
  summary->SetLabel(text);
  Layout();
}

void collect_frame::show_output(kit::CellNode* node) {
  const auto shows = node ? row_shows(node) : std::nullopt;
  std::string text;
  if (shows) {
    const HostRun& run = runs_[shows->run ? *shows->run : groups_[shows->group].members.front()];
    text = run_output(run);
    if (run_failed(run) && !run.error.empty()) text += (text.empty() || text.back() == '\n' ? "" : "\n") + run.error;
  }
  output->SetReadOnly(false);
  output->SetText(from_utf8(text));
  output->SetReadOnly(true);
}

void collect_frame::export_to(const std::filesystem::path& file) {
  try {
    export_csv(file, runs_);
  } catch (const std::exception& e) {
    kit::mErrorDlg(wxString::FromUTF8("导出失败：") + from_utf8(e.what()));
  }
}

}  // namespace harbix::workspace::ui

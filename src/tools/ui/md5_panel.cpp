#include "tools/ui/md5_panel.h"

#include <chrono>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/logging.h"

namespace harbix::tools::ui {
namespace {

namespace fs = std::filesystem;

wxString u(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

fs::path to_path(const wxString& text) {
  const auto utf8 = text.utf8_string();
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

enum { ID_COPY_MD5 = wxID_HIGHEST + 1, ID_COPY_SHA1, ID_CLEAR };

// Files and folders dropped on the list are added as the buttons add them.
class DropFiles : public wxFileDropTarget {
 public:
  explicit DropFiles(md5_panel* panel) : panel_(panel) {}
  bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& names) override {
    for (const wxString& name : names) {
      const fs::path path = to_path(name);
      std::error_code error;
      if (fs::is_directory(path, error))
        panel_->add_folder(path);
      else
        panel_->add_file(path);
    }
    return true;
  }

 private:
  md5_panel* panel_;
};

}  // namespace

md5_panel::md5_panel(wxWindow* parent)
    : wxPanel(parent),
      events_(std::make_unique<app::Batcher<Ticketed>>(
          life_.poster(), [this](std::vector<Ticketed>&& events, std::size_t) { drain(std::move(events)); })),
      worker_(std::make_unique<app::WorkerPool>(1)) {
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  bt_add_file = new wxButton(this, wxID_ANY, u("添加文件"));
  bt_add_dir = new wxButton(this, wxID_ANY, u("添加文件夹"));
  bt_clear = new wxButton(this, wxID_ANY, u("清空列表"));
  for (wxButton* b : {bt_add_file, bt_add_dir, bt_clear}) buttons->Add(b, 0, wxALL, 5);

  file_list_ctrl = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxBORDER_SUNKEN);
  const std::pair<const char*, int> columns[] = {{"文件名", 150},   {"MD5校验码", 250}, {"SHA1校验码", 300},
                                                 {"修改时间", 150}, {"文件大小", 60},   {"文件路径", 200}};
  for (int i = 0; i < 6; ++i)
    file_list_ctrl->InsertColumn(i, u(columns[i].first), wxLIST_FORMAT_LEFT, columns[i].second);
  file_list_ctrl->SetDropTarget(new DropFiles(this));

  // Progress of the file being hashed; the list stays usable meanwhile.
  auto* progress = new wxBoxSizer(wxHORIZONTAL);
  status = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
  gauge = new wxGauge(this, wxID_ANY, 1000, wxDefaultPosition, wxSize(160, -1));
  progress->Add(status, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
  progress->Add(gauge, 0, wxALIGN_CENTER_VERTICAL);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL);
  sizer->Add(file_list_ctrl, 1, wxEXPAND | wxALL, 5);
  sizer->Add(progress, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);
  SetSizer(sizer);

  bt_add_file->Bind(wxEVT_BUTTON, &md5_panel::on_add_file, this);
  bt_add_dir->Bind(wxEVT_BUTTON, &md5_panel::on_add_dir, this);
  bt_clear->Bind(wxEVT_BUTTON, &md5_panel::on_clear, this);
  file_list_ctrl->Bind(wxEVT_LIST_ITEM_ACTIVATED, &md5_panel::on_item_activated, this);
  file_list_ctrl->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &md5_panel::on_item_right_click, this);
  Bind(wxEVT_MENU, &md5_panel::on_copy_md5, this, ID_COPY_MD5);
  Bind(wxEVT_MENU, &md5_panel::on_copy_sha1, this, ID_COPY_SHA1);
  Bind(wxEVT_MENU, &md5_panel::on_clear, this, ID_CLEAR);
}

md5_panel::~md5_panel() {
  // The file under way ends at its next chunk; stop() waits for it, so no job outlives the
  // batcher it pushes to.
  cancel_.request_stop();
  worker_->stop();
  events_->close();
}

void md5_panel::add_file(const fs::path& file) { queue(file, false); }
void md5_panel::add_folder(const fs::path& folder) { queue(folder, true); }

void md5_panel::queue(fs::path target, bool folder) {
  ++pending_;
  const std::uint64_t ticket = generation_;
  app::Batcher<Ticketed>* events = events_.get();
  worker_->post([events, ticket, target = std::move(target), folder, stop = cancel_.get_token()](std::stop_token) {
    // Worker thread: hashes, and pushes rows and progress for the GUI thread to drain.
    auto push = [&](Event e) { events->push(Ticketed{ticket, std::move(e)}); };
    auto one = [&](const fs::path& file) {
      if (stop.stop_requested()) return;
      const std::string name = utf8(file.filename());
      auto last = std::chrono::steady_clock::now();
      push(Progress{name, 0, 0});
      try {
        ChecksumRow row = checksum_row(
            file,
            [&](std::uint64_t done, std::uint64_t total) {
              const auto now = std::chrono::steady_clock::now();
              if (now - last < std::chrono::milliseconds(100)) return;
              last = now;
              push(Progress{name, done, total});
            },
            stop);
        push(Row{std::move(row)});
      } catch (const ChecksumStopped&) {
      } catch (const std::exception& e) {
        app::logger()->error("checksum of {} failed: {}", utf8(file), e.what());
        push(Failed{utf8(file), e.what()});
      }
    };
    if (!folder) {
      one(target);
    } else {
      const auto files = folder_files(target, [&](const fs::path& skipped, const std::string& error) {
        app::logger()->error("folder {} cannot be listed: {}", utf8(skipped), error);
        push(Failed{utf8(skipped), error});
      });
      push(Queued{files.size()});
      for (const fs::path& file : files) {
        one(file);
        push(Finished{});
      }
    }
    push(Finished{});
  });
}

void md5_panel::drain(std::vector<Ticketed>&& events) {
  file_list_ctrl->Freeze();
  for (Ticketed& t : events) {
    if (t.ticket != generation_) continue;  // queued before the list was cleared
    if (auto* r = std::get_if<Row>(&t.event)) {
      const ChecksumRow& row = r->row;
      const long item = file_list_ctrl->InsertItem(file_list_ctrl->GetItemCount(), u(row.name));
      const std::string* texts[] = {&row.md5, &row.sha1, &row.modified, &row.size, &row.path};
      for (int column = 1; column <= 5; ++column) file_list_ctrl->SetItem(item, column, u(*texts[column - 1]));
      status->SetLabel("");
    } else if (auto* p = std::get_if<Progress>(&t.event)) {
      const int share = p->total ? static_cast<int>(p->done * 1000 / p->total) : 0;
      gauge->SetValue(std::min(share, 1000));
      status->SetLabel(u("正在计算 " + p->name + (p->total ? " (" + std::to_string(share / 10) + "%)" : "")));
    } else if (auto* f = std::get_if<Failed>(&t.event)) {
      status->SetLabel(u("无法读取 " + f->path + ": " + f->error));
    } else if (auto* q = std::get_if<Queued>(&t.event)) {
      pending_ += q->files;
    } else if (std::holds_alternative<Finished>(t.event)) {
      if (pending_ > 0 && --pending_ == 0) gauge->SetValue(0);
    }
  }
  file_list_ctrl->Thaw();
}

void md5_panel::clear_list() {
  ++generation_;
  pending_ = 0;
  cancel_.request_stop();
  cancel_ = std::stop_source();
  file_list_ctrl->DeleteAllItems();
  gauge->SetValue(0);
  status->SetLabel("");
}

void md5_panel::on_add_file(wxCommandEvent&) {
  wxFileDialog dialog(this, u("选择文件"), "", "", "All files (*.*)|*.*", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() == wxID_OK) add_file(to_path(dialog.GetPath()));
}

void md5_panel::on_add_dir(wxCommandEvent&) {
  wxDirDialog dialog(this, u("选择文件夹"));
  if (dialog.ShowModal() == wxID_OK) add_folder(to_path(dialog.GetPath()));
}

void md5_panel::on_clear(wxCommandEvent&) { clear_list(); }

void md5_panel::on_item_activated(wxListEvent& event) { show_details(event.GetIndex()); }

void md5_panel::show_details(long item) {
  wxDialog dialog(this, wxID_ANY, u("文件详情"), wxDefaultPosition, wxSize(400, 300));
  dialog.SetBackgroundColour(*wxWHITE);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  const std::pair<const char*, int> fields[] = {{"文件名:", 0}, {"MD5校验码:", 1}, {"SHA1校验码:", 2}};
  for (const auto& [label, column] : fields) {
    sizer->Add(new wxStaticText(&dialog, wxID_ANY, u(label)), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* text = new wxTextCtrl(&dialog, wxID_ANY, file_list_ctrl->GetItemText(item, column), wxDefaultPosition,
                                wxDefaultSize, wxTE_READONLY);
    text->SetName(wxString::Format("column%d", column));
    sizer->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
  }
  dialog.SetSizer(sizer);
  dialog.ShowModal();
}

void md5_panel::on_item_right_click(wxListEvent& event) {
  const long item = event.GetIndex();
  if (item < 0) return;
  file_list_ctrl->SetItemState(item, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                               wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  wxMenu menu;
  menu.Append(ID_COPY_MD5, u("复制MD5校验码"));
  menu.Append(ID_COPY_SHA1, u("复制SHA1校验码"));
  menu.Append(ID_CLEAR, u("清空列表"));
  PopupMenu(&menu);
}

void md5_panel::on_copy_md5(wxCommandEvent&) { copy_column(1); }
void md5_panel::on_copy_sha1(wxCommandEvent&) { copy_column(2); }

void md5_panel::copy_column(int column) {
  const long item = file_list_ctrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (item < 0) return;
  if (wxTheClipboard->Open()) {
    wxTheClipboard->SetData(new wxTextDataObject(file_list_ctrl->GetItemText(item, column)));
    wxTheClipboard->Close();
  }
}

}  // namespace harbix::tools::ui

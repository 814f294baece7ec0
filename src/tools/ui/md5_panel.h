#pragma once
// The checksum tool's window content, built once inside its tool dialog: the list of added
// files with their MD5 and SHA-1, its buttons and menus. GUI thread only; the hashing runs on
// the panel's own worker, and its rows and progress come back batched through WindowLife.

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <wx/panel.h>

#include "app/delivery.h"
#include "app/worker_pool.h"
#include "kit/gui_post.h"
#include "tools/checksum.h"

class wxButton;
class wxCommandEvent;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

namespace harbix::tools::ui {

class md5_panel : public wxPanel {
 public:
  explicit md5_panel(wxWindow* parent);
  ~md5_panel() override;

  // Queue files for hashing; rows are appended in the order files were queued. A folder adds
  // every file of its tree, top folder first. Also what a drop of files or folders does.
  void add_file(const std::filesystem::path& file);
  void add_folder(const std::filesystem::path& folder);
  // Removes every row and drops the work still queued.
  void clear_list();
  // Files queued and not yet listed (or failed).
  std::size_t pending() const { return pending_; }

  void on_add_file(wxCommandEvent& event);
  void on_add_dir(wxCommandEvent& event);
  void on_clear(wxCommandEvent& event);
  void on_item_activated(wxListEvent& event);
  void on_item_right_click(wxListEvent& event);
  void on_copy_md5(wxCommandEvent& event);
  void on_copy_sha1(wxCommandEvent& event);

  wxButton* bt_add_file = nullptr;
  wxButton* bt_add_dir = nullptr;
  wxButton* bt_clear = nullptr;
  wxListCtrl* file_list_ctrl = nullptr;
  wxGauge* gauge = nullptr;
  wxStaticText* status = nullptr;

 private:
  struct Row {
    ChecksumRow row;
  };
  struct Progress {
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  struct Failed {
    std::string path;
    std::string error;
  };
  struct Queued {
    std::size_t files = 0;  // a folder's walk found this many files to come
  };
  struct Finished {};  // one queued file is listed or failed
  using Event = std::variant<Row, Progress, Failed, Queued, Finished>;
  struct Ticketed {
    std::uint64_t ticket;
    Event event;
  };

  void queue(std::filesystem::path target, bool folder);
  void drain(std::vector<Ticketed>&& events);
  void copy_column(int column);
  void show_details(long item);

  kit::WindowLife life_;
  std::uint64_t generation_ = 0;  // clear_list() outdates everything queued before it
  std::stop_source cancel_;       // requested by clear_list() and on destruction: ends the file under way
  std::size_t pending_ = 0;
  std::unique_ptr<app::Batcher<Ticketed>> events_;
  // One thread, so files are hashed and listed in the order they were added. Declared last:
  // it is stopped first, before the batcher its jobs push to goes away.
  std::unique_ptr<app::WorkerPool> worker_;
};

}  // namespace harbix::tools::ui

#pragma once
// A text viewer window (logs, XML documents, local JSON files) with find, word wrap and save
// or save-as. GUI thread only.

#include <filesystem>
#include <memory>

#include <wx/frame.h>

#include "editor/ui/stc_search.h"
#include "kit/mSTC.h"

namespace harbix::editor::ui {

class file_viewer : public wxFrame {
 public:
  enum MenuId { ID_WRAP = 101, ID_SAVE = 102, ID_FIND = 103 };

  // With `local_path` the file is read as UTF-8 text; throws std::runtime_error (before any
  // window exists) when it cannot be read as such.
  explicit file_viewer(const wxString& title = "", int lex = 0, wxSize size = wxSize(800, 600),
                       bool save_other = true, const std::filesystem::path& local_path = {});

  void toggle_wrap();
  // "保存": back into the opened file; "另存": a file chosen in the save dialog.
  virtual void save();
  void save_as();
  bool save_to(const std::filesystem::path& file, bool native_encoding);

  kit::mSTC* stc;
  std::filesystem::path local_path;
  int wrap_mode = wxSTC_WRAP_WORD;

 private:
  std::unique_ptr<FindController> find_;
  bool save_other_;
};

}  // namespace harbix::editor::ui

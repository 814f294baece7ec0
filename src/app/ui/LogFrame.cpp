#include "app/ui/LogFrame.h"

#include <fstream>

#include "app/logging.h"
#include "app/utils.h"
#include "kit/Images.h"
#include "kit/dialogs.h"

namespace harbix::app::ui {
namespace {

// The whole log as UTF-8. Anything may have been written into it (outside text, an older
// build's encoding, another program), so ill-formed bytes are replaced, never refused.
std::string read_log(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) std::ofstream(file, std::ios::app);
  try {
    return repair_utf8(read_file_bytes(file));
  } catch (const std::exception& e) {
    logger()->error("the error log cannot be shown: {}", e.what());
    return {};
  }
}

template <class F>
void each_line(const std::string& text, F f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    f(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end == std::string::npos ? text.size() : end + 1;
  }
}

}  // namespace

LogFrame::LogFrame(wxWindow* /*parent*/) : file_viewer(wxString::FromUTF8("错误日志"), 1, wxSize(800, 600), false) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("showlog"));
  SetIcon(icon);
  // "保存" writes the shown text back to the log.
  local_path = file_path;
  CreateStatusBar();
  SetStatusText(wxString::FromUTF8("读取中…"));
  // Records are logged on any thread; their lines are appended here, on the GUI thread, a
  // batch at a time. A batch only arrives while this window exists (life_). The handler is
  // attached before the file is read, so that no record falls between the two; until the file
  // is in, its lines wait.
  handler = std::make_unique<LiveLog>(life_.poster(), [this](std::vector<std::string>&& lines, std::size_t dropped) {
    if (dropped > 0) {
      unshown_ += dropped;
      show_unshown();
    }
    if (!read_) {
      for (auto& line : lines) early_.push_back(std::move(line));
      return;
    }
    append(lines);
  });
  // The whole file is read on a worker: it may be large, or on a slow disk.
  app::new_thread([file = file_path, post = life_.poster(), this] {
    std::string text = read_log(file);
    // From the reading worker to the GUI thread; dropped once the window is gone.
    post([this, text = std::move(text)] { show_file(text); });
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    handler.reset();  // records logged from here on are not this window's
    Destroy();
  });
}

void LogFrame::show_file(const std::string& text) {
  each_line(text, [this](const std::string& line) { count_shown(line); });
  stc->SetText(wxString::FromUTF8(text));
  read_ = true;
  if (unshown_ == 0) SetStatusText("");
  // Records logged while the file was read: those the file already held are shown once.
  auto in_file = shown_;
  std::vector<std::string> rest;
  for (auto& line : early_)
    if (auto it = in_file.find(line); it != in_file.end() && it->second > 0)
      --it->second;
    else
      rest.push_back(std::move(line));
  early_.clear();
  append(rest);
}

void LogFrame::append(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string text;
  for (const std::string& line : lines) {
    count_shown(line);
    (text += line) += '\n';
  }
  stc->AppendText(wxString::FromUTF8(text));
}

LogFrame::~LogFrame() = default;

void LogFrame::show_unshown() {
  SetStatusText(wxString::FromUTF8("未显示的记录：" + std::to_string(unshown_) + " 条（仍在 error.log 中）"));
}

void LogFrame::save() {
  std::string text = stc->GetText().utf8_string();
  if (!text.empty() && text.back() != '\n') text += '\n';
  try {
    rewrite_error_log(file_path, [&](const std::string& current) {
      auto left = shown_;  // each shown line accounts for one record of the file
      std::string out = text;
      each_line(current, [&](const std::string& line) {
        if (auto it = left.find(repair_utf8(line)); it != left.end() && it->second > 0) {
          --it->second;
          return;
        }
        (out += line) += '\n';
      });
      return out;
    });
  } catch (const std::exception& e) {
    kit::mErrorDlg(wxString::FromUTF8(e.what()));
  }
}

}  // namespace harbix::app::ui

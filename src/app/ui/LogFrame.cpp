#include "app/ui/LogFrame.h"

#include <fstream>

#include "app/utils.h"
#include "kit/Images.h"

namespace harbix::app::ui {
namespace {

// The whole log as UTF-8. Anything may have been written into it (outside text, an older
// build's encoding, another program), so ill-formed bytes are replaced, never refused.
wxString read_log(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) std::ofstream(file, std::ios::app);
  try {
    return wxString::FromUTF8(repair_utf8(read_file_bytes(file)));
  } catch (const std::exception& e) {
    logger()->error("the error log cannot be shown: {}", e.what());
    return {};
  }
}

}  // namespace

LogFrame::LogFrame(wxWindow* /*parent*/) : file_viewer(wxString::FromUTF8("错误日志"), 1, wxSize(800, 600), false) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("showlog"));
  SetIcon(icon);
  // "保存" writes the shown text back to the log.
  local_path = file_path;
  stc->SetText(read_log(file_path));
  // Records arrive on whatever thread logged them; the append happens on the GUI thread.
  handler = attach_live_sink([post = life_.poster(), this](const std::string& line) {
    post([this, line] { stc->AppendText(wxString::FromUTF8(line) + "\n"); });
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    detach_live_sink(handler);
    handler = 0;
    Destroy();
  });
}

LogFrame::~LogFrame() {
  if (handler) detach_live_sink(handler);
}

}  // namespace harbix::app::ui

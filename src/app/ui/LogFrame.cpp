#include "app/ui/LogFrame.h"

#include <fstream>

#include "kit/Images.h"

namespace harbix::app::ui {
namespace {

// The log is opened before the first error may have created it.
std::filesystem::path existing(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::app);
  return file;
}

}  // namespace

LogFrame::LogFrame(wxWindow* /*parent*/)
    : file_viewer(wxString::FromUTF8("错误日志"), 1, wxSize(800, 600), false, existing("error.log")) {
  wxIcon icon;
  icon.CopyFromBitmap(kit::get_image("showlog"));
  SetIcon(icon);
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

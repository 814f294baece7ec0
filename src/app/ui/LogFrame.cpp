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
  // Records are logged on any thread; their lines are appended here, on the GUI thread, a
  // batch at a time. A batch only arrives while this window exists (life_).
  handler = std::make_unique<LiveLog>(life_.poster(), [this](std::vector<std::string>&& lines) {
    std::string text;
    for (const std::string& line : lines) (text += line) += '\n';
    stc->AppendText(wxString::FromUTF8(text));
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    handler.reset();  // records logged from here on are not this window's
    Destroy();
  });
}

LogFrame::~LogFrame() = default;

}  // namespace harbix::app::ui

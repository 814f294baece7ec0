#pragma once
// The GUI test harness: a private Xvfb display per test process, event-loop settling, real
// mouse input through the toolkit's UI action simulator, and screenshots of real windows read
// back from the X server.

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>

namespace harbix::gui {

// Starts `Xvfb -displayfd` on a free display and points DISPLAY at it; the server is stopped
// (by its pid) when the object goes away. Parallel test processes each get their own display.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

// Starts the toolkit with `app` as the application object (a plain one when null) and the
// kit's Chinese catalogues; wx_stop undoes it.
void wx_start(int& argc, char** argv, wxApp* app = nullptr);
void wx_stop();

// Runs the event loop until nothing is pending, repaints `window` (if any) and waits for the
// X server to have drawn it. Bounded, never sleeps.
void settle(wxWindow* window = nullptr);

// The client area of a shown window as the screen shows it.
wxImage capture(wxWindow* window);
void save_png(wxWindow* window, const std::filesystem::path& file);

// Real pointer input at a point of `window`'s client area.
void mouse_move(wxWindow* window, wxPoint at);
void mouse_down(wxWindow* window, wxPoint at);
void mouse_up(wxWindow* window, wxPoint at);
void click(wxWindow* window, wxPoint at);

// A shown top-level frame with a panel in the shared background colour and a vertical layout.
class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lays out and shows everything added to `sizer`.
  void show();

  wxFrame* frame = nullptr;
  wxPanel* panel = nullptr;
  wxBoxSizer* sizer = nullptr;
};

wxColour pixel(const wxImage& image, int x, int y);

// Runs `action`, which shows one of the program's message dialogs (the toolkit's generic
// one) and waits in it; the dialog is answered with OK. Returns its text ("" when none came).
wxString answer_message_dialog(const std::function<void()>& action);

}  // namespace harbix::gui

// Prints colours readably in assertion messages.
void PrintTo(const wxColour& colour, std::ostream* os);

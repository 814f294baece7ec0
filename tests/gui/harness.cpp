#include "gui/harness.h"

#include "app/gui_thread.h"

#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <csignal>
#include <memory>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/eventfilter.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/init.h>
#include <wx/uiaction.h>

#include "kit/gui_post.h"
#include "kit/look.h"

namespace harbix::gui {

Xvfb::Xvfb() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (pid_ < 0 || number.empty()) throw std::runtime_error("Xvfb did not start (is it installed?)");
  display_ = ":" + number;
  setenv("DISPLAY", display_.c_str(), 1);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

Display* x_display() {
  static Display* display = XOpenDisplay(nullptr);
  return display;
}
}  // namespace

// The tests run inside this loop, so that dispatching and painting work as in the program.
std::unique_ptr<wxGUIEventLoop> main_loop;
std::unique_ptr<wxEventLoopActivator> main_loop_active;

void wx_start(int& argc, char** argv, wxApp* app) {
  wxApp::SetInstance(app ? app : new TestApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) throw std::runtime_error("the toolkit did not start");
  kit::use_chinese();
  wxInitAllImageHandlers();
  kit::GuiQueue::open(wxTheApp);
  // The tests run on the GUI thread: a blocking call made there aborts the test, naming it.
  app::register_gui_thread();
  app::guard_dispatch_only(true);
  // A toolkit assertion fails the running test; its dialog would wait for a click that never
  // comes under Xvfb.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line) << "toolkit assertion \"" << cond.utf8_str() << "\" failed in "
                                          << func.utf8_str() << ": " << msg.utf8_str();
  });
  main_loop = std::make_unique<wxGUIEventLoop>();
  main_loop_active = std::make_unique<wxEventLoopActivator>(main_loop.get());
}

void wx_stop() {
  kit::GuiQueue::close();
  main_loop_active.reset();
  main_loop.reset();
  wxTheApp->OnExit();
  wxEntryCleanup();
}

namespace {

// Counts paint events, so that settling can wait for a window to have been drawn.
class PaintCounter : public wxEventFilter {
 public:
  PaintCounter() { wxEvtHandler::AddFilter(this); }
  ~PaintCounter() override { wxEvtHandler::RemoveFilter(this); }
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_PAINT) ++count;
    return Event_Skip;
  }
  long count = 0;
};

PaintCounter& paints() {
  static PaintCounter counter;
  return counter;
}

// Makes every request of the toolkit's X connection (and ours) reach the server, and every
// event the server has for it reach the toolkit's queue.
void x_sync() {
  if (auto* d = wxGetX11Display()) XSync(d, False);
  if (x_display()) XSync(x_display(), False);
}

void pump() {
  // What runs in here is the window's own code: the guard looks at its waits.
  app::GuiDispatch dispatching;
  for (int i = 0; i < 10000 && wxTheApp->Pending(); ++i) wxTheApp->Dispatch();
  wxTheApp->ProcessPendingEvents();
  for (int i = 0; i < 100 && wxTheApp->ProcessIdle(); ++i) {
  }
}

// Blocks on the event loop until the window's top-level window has painted once more. A
// ticking timer keeps each wait short, and the number of waits is bounded.
void wait_for_paint(wxWindow* window) {
  wxWindow* top = wxGetTopLevelParent(window);
  if (!top || !top->IsShownOnScreen()) return;
  const long before = paints().count;
  top->Refresh();
  wxTimer tick;
  tick.Start(20);
  app::GuiDispatch dispatching;
  for (int i = 0; i < 250 && paints().count == before; ++i) wxTheApp->Dispatch();
  tick.Stop();

}

}  // namespace

void settle(wxWindow* window) {
  paints();
  for (int round = 0; round < 3; ++round) {
    x_sync();
    pump();
  }
  if (window) wait_for_paint(window);
  x_sync();
  pump();
  x_sync();
}

wxImage capture(wxWindow* window) {
  settle(window);
  const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  const wxSize size = window->GetClientSize();
  Display* display = x_display();
  if (!display) throw std::runtime_error("no X display");
  XImage* x = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, unsigned(size.x), unsigned(size.y),
                        AllPlanes, ZPixmap);
  if (!x) throw std::runtime_error("XGetImage failed");
  wxImage image(size.x, size.y);
  for (int py = 0; py < size.y; ++py) {
    for (int px = 0; px < size.x; ++px) {
      unsigned long v = XGetPixel(x, px, py);
      image.SetRGB(px, py, (v & x->red_mask) >> 16, (v & x->green_mask) >> 8, v & x->blue_mask);
    }
  }
  XDestroyImage(x);
  return image;
}

void save_png(wxWindow* window, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  if (!capture(window).SaveFile(file.string(), wxBITMAP_TYPE_PNG)) throw std::runtime_error("cannot write " + file.string());
}

void mouse_move(wxWindow* window, wxPoint at) {
  wxUIActionSimulator sim;
  sim.MouseMove(window->ClientToScreen(at));
  settle(window);
}

void mouse_down(wxWindow* window, wxPoint at) {
  mouse_move(window, at);
  wxUIActionSimulator().MouseDown();
  settle(window);
}

void mouse_up(wxWindow* window, wxPoint at) {
  mouse_move(window, at);
  wxUIActionSimulator().MouseUp();
  settle(window);
}

void click(wxWindow* window, wxPoint at) {
  mouse_down(window, at);
  mouse_up(window, at);
}

void GuiTest::SetUp() {
  frame = new wxFrame(nullptr, wxID_ANY, "test", wxPoint(0, 0), wxSize(800, 600));
  panel = new wxPanel(frame);
  panel->SetBackgroundColour(kit::bgcolor());
  sizer = new wxBoxSizer(wxVERTICAL);
  panel->SetSizer(sizer);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(panel, 1, wxEXPAND);
  frame->SetSizer(outer);
  frame->Show();
  settle(frame);
}

void GuiTest::TearDown() {
  // park the pointer so that the next test starts without a hovered window
  wxUIActionSimulator().MouseMove(wxPoint(1279, 1023));
  frame->Destroy();
  settle();
}

void GuiTest::show() {
  panel->Layout();
  frame->Layout();
  settle(frame);
}

wxString answer_message_dialog(const std::function<void()>& action) {
  wxString shown;
  wxTheApp->CallAfter([&] {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* dlg = dynamic_cast<wxGenericMessageDialog*>(w)) {
        shown = dlg->GetMessage();
        dlg->EndModal(wxID_OK);
      }
  });
  action();
  settle();
  return shown;
}

wxColour pixel(const wxImage& image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

}  // namespace harbix::gui

void PrintTo(const wxColour& colour, std::ostream* os) {
  *os << "RGB(" << int(colour.Red()) << "," << int(colour.Green()) << "," << int(colour.Blue()) << ")";
}

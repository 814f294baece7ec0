// The desktop page under measurement, for bench/vdi_desktop.sh. DISPLAY must name an X server;
// the database password comes from HARBIX_BENCH_PASSWORD.
//
//   vdi_desktop_bench HOST RUNS
//     A frame holding the desktop page (vdi_vm_panel) on the database at HOST. "个人" is pressed
//     with the pointer, then the page is refreshed RUNS times; each refresh is timed from the
//     call to the moment the list holds every user, and one line "refresh <ms> <rows>" is
//     printed. Then the search field gets a user name typed one character at a time and erased
//     again; each keystroke's re-filter is measured as the GUI thread's processor time and its
//     wall time for the text change and the repaint that follows: "key <cpu ms> <wall ms> <rows>".
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/sizer.h>

#include "app/globals.h"
#include "gui/harness.h"
#include "kit/mRadio.h"
#include "vdi/ui/vdi_vm_panel.h"
#include "vdi/ui/virtual_list.h"
#include "vdi/vdi_db.h"

namespace {

using namespace harbix;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

int run(const std::string& host, int runs) {
  const char* pw = std::getenv("HARBIX_BENCH_PASSWORD");
  vdi::vdi_db::Account account;
  account.password = [pw = std::string(pw ? pw : "")] { return pw; };
  auto db = std::make_shared<vdi::vdi_db>(account);
  db->set_host(host);
  db->connect();

  auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
  auto* page = new vdi::ui::vdi_vm_panel(frame, db);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(page, 1, wxEXPAND);
  frame->SetSizer(sizer);
  frame->Show();
  gui::settle(frame);

  auto wait_filled = [&](long& rows) {
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < end) {
      gui::settle();
      if (!page->busy() && page->user_list->GetItemCount() > 0) break;
      wxMilliSleep(1);
    }
    rows = page->user_list->GetItemCount();
  };
  long rows = 0;
  gui::click(page->radio->radios[0], wxPoint(5, 5));  // the first refresh, as the user starts it
  wait_filled(rows);
  if (rows == 0) {
    std::fprintf(stderr, "the user list stayed empty\n");
    return 1;
  }
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    page->refresh();
    wait_filled(rows);
    std::printf("refresh %.1f %ld\n", ms_since(t), rows);
    std::fflush(stdout);
  }

  const std::string name = "lg12345";
  auto key = [&](const std::string& text) {
    const double cpu = thread_cpu_ms();
    const auto t = Clock::now();
    page->user_list->search_ctrl->SetValue(wxString::FromUTF8(text));  // the filter runs here
    page->user_list->Update();                                         // and the repaint
    gui::settle(frame);
    std::printf("key %.2f %.2f %d\n", thread_cpu_ms() - cpu, ms_since(t), page->user_list->GetItemCount());
  };
  for (std::size_t n = 1; n <= name.size(); ++n) key(name.substr(0, n));
  for (std::size_t n = name.size(); n-- > 0;) key(name.substr(0, n));
  frame->Destroy();
  gui::settle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vdi_desktop_bench HOST RUNS\n");
    return 2;
  }
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  gui::wx_start(wx_argc, wx_argv);
  const int rc = run(argv[1], std::atoi(argv[2]));
  gui::wx_stop();
  return rc;
}

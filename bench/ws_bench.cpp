// The SSH workspace's window under measurement, for bench/ws_connect.sh and bench/ws_memory.sh.
// DISPLAY must name an X server; the password comes from HARBIX_BENCH_PASSWORD.
//
//   ws_bench connect COUNT START PORT USER MAX_THREAD
//     A frame holding the workspace (ssh_panel); the form gets the values and "连接" is pressed
//     with the pointer; then the session tree is watched until every row shows its final task
//     ("无" or "连接失败"). Prints "<ms from the press to the last final row> <online> <failed>";
//     on stderr when the rows appeared and the spread of the final states.
//   ws_bench logins COUNT START PORT USER MAX_THREAD
//     The same logins without the window, on a pool of MAX_THREAD: login only (key exchange and
//     password), login and shell (what a batch connect does), each as one whole batch; prints the
//     batch's wall time, each phase's mean per host and the processor time this process used.
//   ws_bench memory TABS START PORT USER
//     The program's main window (Myframe: its settings from config.ini of the working folder,
//     its web terminal server on that file's port): the proportional set size of this process
//     and every process below it (WebKit's), idle, then after each terminal tab up to TABS: a
//     batch connect of TABS hosts opens the first, "控制台" of the next hosts the others; a tab
//     counts once its page shows the shell's prompt. One line per step:
//     "<label> <total kB> <process>=<kB> ...".
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include "app/globals.h"
#include "app/ipv4.h"
#include "app/ui/MyMainPnl.h"
#include "app/ui/Myframe.h"
#include "app/ui/web_backend.h"
#include "app/worker_pool.h"
#include "gui/harness.h"
#include "kit/mButton.h"
#include "kit/mGauge.h"
#include "kit/mHyperTreeList.h"
#include "kit/mInput.h"
#include "ssh/client.h"
#include "ssh/ssh_client.h"
#include "workspace/ui/pages.h"
#include "workspace/ui/ssh_panel.h"

namespace fs = std::filesystem;
using namespace harbix;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Target {
  int count = 0;
  std::string start;
  std::string port;
  std::string user;
  std::string password;
};

double ms_since(Clock::time_point t0, Clock::time_point t = Clock::now()) {
  return std::chrono::duration<double, std::milli>(t - t0).count();
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the GUI thread's loop until `done` holds or `limit` passed; a short timer keeps the
// loop from sleeping longer than a few milliseconds between checks.
bool pump_until(wxWindow* owner, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  wxTimer tick(owner);
  tick.Start(2);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    wxTheApp->ProcessPendingEvents();
    if (done()) return true;
    wxTheApp->Dispatch();
  }
  wxTheApp->ProcessPendingEvents();
  return done();
}

void pump_for(wxWindow* owner, std::chrono::milliseconds span) {
  pump_until(
      owner, [] { return false; }, span);
}

struct Bench {
  wxFrame* frame = nullptr;
  workspace::ui::ssh_panel* panel = nullptr;
  Clock::time_point handled{};

  // A frame holding only the workspace, or (`main_window`) the program's main window, which
  // reads config.ini of the working folder and starts the web terminal server.
  explicit Bench(bool main_window = false) {
    if (main_window) {
      auto* main = new app::ui::Myframe();
      frame = main;
      panel = dynamic_cast<workspace::ui::ssh_panel*>(main->mainPnl->panel_ssh);
      if (!panel) throw std::runtime_error("the main window shows no workspace");
    } else {
      frame = new wxFrame(nullptr, wxID_ANY, "ws_bench", wxPoint(0, 0), wxSize(1280, 900));
      workspace::ui::ssh_panel::Options options;
      options.web_backend = wxWebViewBackendDefault;
      panel = new workspace::ui::ssh_panel(frame, options);
      auto* sizer = new wxBoxSizer(wxVERTICAL);
      sizer->Add(panel, 1, wxEXPAND);
      frame->SetSizer(sizer);
    }
    frame->Show();
    frame->Layout();
    gui::settle(frame);
  }
  ~Bench() {
    panel->close_all_ssh();
    panel->connections->wait_background();
    frame->Destroy();
    gui::settle();
  }
  void fill(const Target& t) {
    panel->in_count->SetValue(std::to_string(t.count));
    panel->in_host->SetValue(t.start);
    panel->in_port->SetValue(t.port);
    panel->in_user->SetValue(t.user);
    panel->in_password->SetValue(wxString::FromUTF8(t.password));
  }
  // Presses "连接" with the pointer; returns when the button's handler ran.
  Clock::time_point press() {
    Clock::time_point pressed{};
    handled = Clock::time_point{};
    panel->bt_connect->Bind(wxEVT_BUTTON, [this, &pressed](wxCommandEvent& event) {
      pressed = Clock::now();
      // Runs once the panel's own handler (the batch's start) has returned.
      wxTheApp->CallAfter([this] { handled = Clock::now(); });
      event.Skip();
    });
    gui::mouse_down(panel->bt_connect, wxPoint(10, 10));
    const Clock::time_point before_up = Clock::now();
    gui::mouse_up(panel->bt_connect, wxPoint(10, 10));
    if (pressed == Clock::time_point{}) {
      std::fprintf(stderr, "ws_bench: the press was timed from the pointer's release\n");
      return before_up;
    }
    return pressed;
  }
};

int run_connect(const Target& t, int max_thread) {
  app::globals.max_thread = max_thread;
  const char* timeout = std::getenv("HARBIX_BENCH_TIMEOUT");
  app::globals.timeout = timeout ? std::atoi(timeout) : 10;
  app::globals.wssh_port = "1";  // the tab opened at the end is not part of the figure
  Bench b;
  b.fill(t);
  const wxString online = wxString::FromUTF8("无"), failed = wxString::FromUTF8("连接失败");
  std::map<std::string, double> final_at;
  const Clock::time_point pressed = b.press();
  auto all_final = [&] {
    const auto now = Clock::now();
    for (const auto& [host, gauge] : b.panel->gauges)
      if (!final_at.contains(host) && (gauge->left_txt == online || gauge->left_txt == failed))
        final_at[host] = ms_since(pressed, now);
    // A batch with nothing online ends in close-all: the rows are gone (the tree's root stays).
    return static_cast<int>(final_at.size()) >= t.count || (b.panel->tree->root && b.panel->gauges.empty());
  };
  const bool done = pump_until(b.frame, all_final, 600s);
  int ok = 0;
  for (const auto& [host, gauge] : b.panel->gauges) ok += gauge->left_txt == online ? 1 : 0;
  const int bad = t.count - ok;
  std::vector<double> times;
  for (const auto& [host, at] : final_at) times.push_back(at);
  std::sort(times.begin(), times.end());
  const double last = times.empty() ? ms_since(pressed) : times.back();
  std::fprintf(stderr, "ws_bench: the press handled in %.0f ms", ms_since(pressed, b.handled));
  if (!times.empty())
    std::fprintf(stderr, "; final rows: first %.0f, median %.0f, last %.0f ms", times.front(), times[times.size() / 2],
                 last);
  std::fprintf(stderr, "\n");
  if (!done)
    std::fprintf(stderr, "ws_bench: only %zu of %d rows reached their final state\n", final_at.size(), t.count);
  std::printf("%.0f %d %d\n", last, ok, bad);
  return done ? 0 : 1;
}

std::vector<std::string> addresses(const Target& t) {
  std::vector<std::string> out;
  auto first = app::Ipv4::parse(t.start);
  if (!first) return out;
  for (int i = 0; i < t.count; ++i) out.push_back(app::Ipv4{first->value + static_cast<std::uint32_t>(i)}.text());
  return out;
}

int run_logins(const Target& t, int max_thread) {
  const std::vector<std::string> hosts = addresses(t);
  const int port = std::atoi(t.port.c_str());
  enum class Phase { login, login_shell, session_object };
  const std::pair<Phase, const char*> phases[] = {
      {Phase::login, "login only"},
      {Phase::login_shell, "login + shell"},
      {Phase::session_object, "sshClient::connect"},
  };
  int failures = 0;
  for (const auto& [phase, name] : phases) {
    std::mutex mutex;
    std::vector<double> login_ms, shell_ms;
    std::vector<std::shared_ptr<ssh::Client>> clients;
    std::vector<std::shared_ptr<ssh::sshClient>> sessions;
    int failed = 0;
    app::WorkerPool pool(static_cast<std::size_t>(max_thread));
    std::promise<void> finished;
    std::vector<app::WorkerPool::Job> jobs;
    for (const auto& host : hosts)
      jobs.push_back([&, host, phase = phase](std::stop_token) {
        try {
          const auto t0 = Clock::now();
          if (phase == Phase::session_object) {
            auto s = std::make_shared<ssh::sshClient>(host, t.port, t.user, t.password);
            s->connect(30);
            std::lock_guard lock(mutex);
            login_ms.push_back(ms_since(t0));
            sessions.push_back(s);
            return;
          }
          auto c = std::make_shared<ssh::Client>();
          ssh::LoginOptions o;
          o.host = host;
          o.port = port;
          o.username = t.user;
          o.password = t.password;
          o.timeout = 30s;
          c->connect(o);
          const auto t1 = Clock::now();
          if (phase == Phase::login_shell) c->invoke_shell("xterm");
          std::lock_guard lock(mutex);
          login_ms.push_back(ms_since(t0, t1));
          if (phase == Phase::login_shell) shell_ms.push_back(ms_since(t1));
          clients.push_back(c);
        } catch (const std::exception& e) {
          std::lock_guard lock(mutex);
          ++failed;
          std::fprintf(stderr, "ws_bench: %s: %s\n", host.c_str(), e.what());
        }
      });
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    pool.post_batch(std::move(jobs), [&](bool) { finished.set_value(); });
    finished.get_future().wait();
    const double wall = ms_since(t0);
    const double cpu = cpu_seconds() - cpu0;
    auto mean = [](const std::vector<double>& v) {
      double s = 0;
      for (double x : v) s += x;
      return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    std::printf("%-19s %zu hosts, %d at a time: %7.0f ms, per host: login %6.0f ms", name, hosts.size(), max_thread,
                wall, mean(login_ms));
    if (!shell_ms.empty()) std::printf(", shell %5.0f ms", mean(shell_ms));
    std::printf(", our processor time %.2f s, failed %d\n", cpu, failed);
    std::fflush(stdout);
    failures += failed;
    for (auto& c : clients) c->close();
    for (auto& s : sessions) s->close();
  }
  return failures ? 1 : 0;
}

struct Proc {
  int pid = 0;
  std::string name;
  long pss_kb = 0;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This process and every process below it, each with its proportional set size.
std::vector<Proc> family(int root) {
  std::map<int, std::vector<int>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<Proc> out;
  std::vector<int> todo{root};
  while (!todo.empty()) {
    const int pid = todo.back();
    todo.pop_back();
    Proc p;
    p.pid = pid;
    p.name = read_text("/proc/" + std::to_string(pid) + "/comm");
    if (!p.name.empty() && p.name.back() == '\n') p.name.pop_back();
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Pss:", 0) == 0) p.pss_kb = std::atol(line.c_str() + 4);
    out.push_back(p);
    for (int child : children[pid]) todo.push_back(child);
  }
  return out;
}

void report(const std::string& label) {
  const std::vector<Proc> procs = family(getpid());
  long total = 0;
  std::string parts;
  for (const auto& p : procs) {
    total += p.pss_kb;
    if (p.pss_kb > 0) parts += " " + p.name + "=" + std::to_string(p.pss_kb);
  }
  std::printf("%s %ld%s\n", label.c_str(), total, parts.c_str());
  std::fflush(stdout);
}

bool shows_prompt(workspace::ui::shell_panel* page) {
  if (!page || !page->web) return false;
  wxString text;
  if (!page->web->RunScript("(document.querySelector('.xterm-rows') || {textContent: ''}).textContent", &text))
    return false;
  return text.Contains("$");
}

int run_memory(const Target& t) {
  Bench b(true);
  app::globals.max_thread = std::max(1, t.count);
  app::globals.timeout = 30;
  pump_for(b.frame, 5s);
  report("idle");

  b.fill(t);
  b.press();
  auto& pages = b.panel->shellpage_dic;
  if (!pump_until(
          b.frame, [&] { return !pages.empty(); }, 120s)) {
    std::fprintf(stderr, "ws_bench: the batch opened no tab\n");
    return 1;
  }
  std::vector<std::string> hosts;
  for (const auto& [host, gauge] : b.panel->gauges)
    if (gauge->left_txt == wxString::FromUTF8("无")) hosts.push_back(host);
  const std::string first = pages.begin()->first;
  std::erase(hosts, first);
  hosts.insert(hosts.begin(), first);
  int shown = 0;
  for (const auto& host : hosts) {
    if (shown >= t.count) break;
    if (!pages.contains(host)) b.panel->console(host, true);
    auto* page = dynamic_cast<workspace::ui::shell_panel*>(pages.contains(host) ? pages[host] : nullptr);
    const auto t0 = Clock::now();
    if (!pump_until(
            b.frame, [&] { return shows_prompt(page); }, 60s)) {
      std::fprintf(stderr, "ws_bench: the tab of %s shows no prompt\n", host.c_str());
      return 1;
    }
    std::fprintf(stderr, "ws_bench: tab %d (%s) live after %.0f ms\n", shown + 1, host.c_str(), ms_since(t0));
    pump_for(b.frame, 2s);
    report("tabs=" + std::to_string(++shown));
  }
  return shown == t.count ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: ws_bench connect|logins COUNT START PORT USER MAX_THREAD\n"
               "       ws_bench memory TABS START PORT USER\n"
               "the password comes from HARBIX_BENCH_PASSWORD\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return usage();
  const std::string mode = argv[1];
  Target t;
  t.count = std::atoi(argv[2]);
  t.start = argv[3];
  t.port = argv[4];
  t.user = argv[5];
  if (const char* pw = std::getenv("HARBIX_BENCH_PASSWORD")) t.password = pw;
  const int max_thread = argc > 6 ? std::atoi(argv[6]) : 20;
  if (t.count < 1 || max_thread < 1) return usage();
  if (mode == "logins") return run_logins(t, max_thread);
  if (mode != "connect" && mode != "memory") return usage();
  app::ui::prepare_web_engine();  // as the program does
  int wx_argc = 1;
  char* wx_argv[] = {argv[0], nullptr};
  gui::wx_start(wx_argc, wx_argv);
  int rc = mode == "connect" ? run_connect(t, max_thread) : run_memory(t);
  gui::wx_stop();
  return rc;
}

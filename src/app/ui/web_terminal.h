#pragma once
// The web terminal server as the main window runs it: on a thread of its own from the frame's
// construction until the frame closes, when it is stopped and its thread joined, so that none
// of its workers still uses a session while the program tears down. Started and stopped on
// the GUI thread.

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harbix::velnor {
class Server;
}

namespace harbix::app::ui {

class WebTerminal {
 public:
  WebTerminal() = default;
  ~WebTerminal() { stop(); }
  WebTerminal(const WebTerminal&) = delete;
  WebTerminal& operator=(const WebTerminal&) = delete;

  // Reads the options (defaults, then the program's "--name=value" switches, parsed as the
  // standalone server parses its own) and serves the program's pages (velnor::program_settings:
  // config.ini's `wssh_port` or, when another program holds it, a free port; a key of this run),
  // then tells the tabs' address builder (workspace::set_terminal_server) where and with which
  // key, once it listens. A failure is logged as "Velnor server error: <message>". `base`
  // replaces the program's folder as the home of the page's data.
  void start(std::vector<std::string> switches = {}, std::filesystem::path base = {});
  // Stops the server (or its start) and returns once its thread has ended: open connections
  // are closed and logins still running have finished.
  void stop();

 private:
  void serve(const std::vector<std::string>& switches, const std::filesystem::path& base);

  std::mutex mutex_;
  velnor::Server* server_ = nullptr;  // while run() runs; guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
  std::thread thread_;
};

}  // namespace harbix::app::ui

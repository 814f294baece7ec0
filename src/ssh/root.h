#pragma once
// Becoming root on a managed host, the one place that knows how: the configured VDI user's
// login shell switches with su; a VDI server's management login is root on the management
// container's port (container installations) or the VDI user, then su (traditional ones).
// Used by sshClient's logins and root-shell commands and by the web terminal's logins.
//
// The root password is typed only when su itself asks for it, and the switch is over only
// once the shell shows a root prompt: a refused password, an su that never asks and a shell
// that stays silent all end in Error (Kind::auth, "切换root失败: " and the shell's own last line)
// within the caller's deadline, with nothing more typed.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace harbix::ssh {

class Channel;

// What the su rule reads of the settings.
struct SuSettings {
  std::string vdi_user;       // its shells become root; empty: nobody's do
  std::string root_password;  // what su is answered with
};
// The shared settings' values (app::globals), as sshClient's logins use them.
SuSettings su_settings();

// True for the VDI user of `settings` (never for an empty one): its shells become root.
bool becomes_root_by_su(std::string_view username, const SuSettings& settings);

inline constexpr std::string_view kSuFailed = "切换root失败";

// Where an su dialogue stands, judged from the shell's output since the last thing typed.
enum class SuStep {
  waiting,        // nothing conclusive yet
  asks_password,  // the last line is a prompt ending in a colon (":" or "：")
  root,           // the last line is a prompt ending in "#"
  refused,        // su said why it will not ("su: ...") and the shell is back at its prompt
};
SuStep su_step(std::string_view output);
// The shell's last line that says something (escape sequences removed), for the error text.
std::string last_said_line(std::string_view output);
// Output with terminal escape sequences and carriage returns removed.
std::string plain_terminal_text(std::string_view output);

// "su" (or `command`), its password prompt, the root password, the root prompt; all within
// `deadline`. What the shell printed meanwhile goes back in front of the channel's input, so
// that a terminal page attached later shows it. Throws Error as above.
void su_in_shell(Channel& shell, const SuSettings& settings, std::chrono::steady_clock::time_point deadline,
                 std::string_view command = "su", bool give_back = true);

// How a VDI server's management session logs in, by the installation kind.
struct VdiLogin {
  std::string username;
  std::string password;
  int port = 22;
  bool container = false;  // root already; otherwise the VDI user switches with su
};
VdiLogin vdi_server_login();

// The switch of a VDI server's management shell: "LANG=C su", then as su_in_shell; nothing of
// the dialogue is given back.
void su_at_prompt(Channel& shell, std::chrono::steady_clock::time_point deadline);

// Writes `text` and a line feed into the shell.
void write_line(Channel& shell, std::string_view text);

// Reads the shell in pieces of at most 9999 bytes until `done` says the text is complete.
// Throws Error (Kind::timeout) at the deadline, Error (Kind::closed) when the shell ends.
std::string read_shell_until(Channel& shell, const std::function<bool(const std::string&)>& done,
                             std::chrono::steady_clock::time_point deadline);

}  // namespace harbix::ssh

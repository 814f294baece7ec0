#pragma once
// Becoming root on a managed host, the one place that knows how: the configured VDI user's
// login shell switches with su; a VDI server's management login is root on the management
// container's port (container installations) or the VDI user, then su (traditional ones).
// Used by sshClient's logins and root-shell commands and by the web terminal's logins.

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
// "su", a second for its prompt, then the root password; nothing is read back, so the prompt
// and its answer simply appear in the shell's output.
void su_in_shell(Channel& shell, const SuSettings& settings);

// How a VDI server's management session logs in, by the installation kind.
struct VdiLogin {
  std::string username;
  std::string password;
  int port = 22;
  bool container = false;  // root already; otherwise the VDI user switches with su
};
VdiLogin vdi_server_login();

// The prompt-driven switch of a VDI server's shell: "LANG=C su", the root password once the
// output ends with `password_prompt` (after trimming white space when `trim`), then waits for
// the root prompt "# ". Throws ssh::Error when the shell ends first.
void su_at_prompt(Channel& shell, std::string_view password_prompt, bool trim);

// Writes `text` and a line feed into the shell.
void write_line(Channel& shell, std::string_view text);

// Reads the shell in pieces of at most 9999 bytes until `done` says the text is complete.
std::string read_shell_until(Channel& shell, const std::function<bool(const std::string&)>& done);

}  // namespace harbix::ssh

#pragma once
// The deskora platform's node commands that the instance inspector runs, and the parsers of
// their replies. Every value is checked before it reaches a command; every reply that is not
// in the stated form is a ReplyError with a text the user can act on. Pure functions, except
// the interpreter conversation, which talks through a ShellIo (the node session's shell channel
// in the program, a fake in tests).

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harbix::vdi {

// Remote output that is not in the form the program relies on, or that did not come in time.
class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- locating an instance: "nova show UUID | grep ATTR"

// "source /root/admin.src; nova show UUID | grep ATTR"; std::invalid_argument unless `uuid` is
// a uuid (8-4-4-4-12 hexadecimal digits).
std::string nova_show_command(std::string_view uuid);

struct InstanceLocation {
  std::string host_name;    // the node's host name (OS-EXT-SRV-ATTR:host)
  std::string domain_name;  // the libvirt domain (OS-EXT-SRV-ATTR:instance_name)
  friend bool operator==(const InstanceLocation&, const InstanceLocation&) = default;
};
// Line 1 gives the host name, line 3 the domain name, each the third "|"-separated field,
// trimmed. The host name must be a host name and the domain name letters, digits, "-" and "_".
InstanceLocation parse_nova_show_attr(std::string_view output);

// ---- libvirt files of a domain (the domain name is checked: letters, digits, "-", "_")
std::string libvirt_xml_path(std::string_view domain_name);  // /etc/libvirt/qemu/NAME.xml
std::string qemu_log_path(std::string_view domain_name);     // /var/log/libvirt/qemu/NAME.log
std::string cat_command(std::string_view path);              // "cat " + path (a safe absolute path)

// ---- the VNC console through the node's interpreter

inline constexpr std::string_view interpreter_prompt = ">>> ";

struct VncConsole {
  std::string url;  // always https with a host
  std::string password;
  friend bool operator==(const VncConsole&, const VncConsole&) = default;
};

// The line typed into the interpreter for the instance; std::invalid_argument unless a uuid.
std::string vnc_console_call(std::string_view uuid);

// The interpreter's reply to vnc_console_call (the echo of the call, the answer, the prompt).
// The answer line is split at every comma: the third-last piece carries the URL, the
// second-last the password. The URL is the text after the piece's first "https://" (container
// installation) or "http://" (traditional one), without its last character, behind "https://";
// it must then be an https URL with a host, else ReplyError, so that nothing else is ever
// opened in the browser. The password is the text between the piece's first and second ":",
// without its first three characters (blank, u, quote) and its last (quote).
VncConsole parse_vnc_console_reply(std::string_view reply, bool is_docker);

// The shell channel as the conversation sees it: write text; read what has arrived, waiting
// until the deadline at most (nullopt then, "" when the channel ended).
struct ShellIo {
  std::function<void(std::string_view)> write;
  std::function<std::optional<std::string>(std::chrono::steady_clock::time_point deadline)> read;
};

// Types `line` and a line end, then collects what comes back until it ends with the prompt.
// A node that does not finish its answer within `timeout` (counted from the typing), or whose
// channel ends, is a ReplyError: a silent node never holds the caller.
std::string converse(ShellIo& io, std::string_view line, std::chrono::milliseconds timeout);

// The whole console query: "python", the client import, the call, each answered with a
// prompt within `timeout`; then the parsed reply. An interpreter that runs already (the
// console session's second query) answers "python" with an error line and a prompt, and the
// query goes on the same way.
VncConsole query_vnc_console(ShellIo& io, std::string_view uuid, bool is_docker, std::chrono::milliseconds timeout);

// ---- base volumes: the storage service's host string "node@backend#pool" names the node
// before its first at sign (the whole text when there is none).
std::string node_name_of_host_string(std::string_view host);

}  // namespace harbix::vdi

#pragma once
// The connection parameters of a batch connect as the form, a saved session and the
// template hold them: all text, checked only when a batch is planned.

#include <string>

namespace harbix::workspace {

struct ConnectInfo {
  std::string count;
  std::string host;  // the start address
  std::string port;
  std::string user;
  std::string password;  // in the clear, in memory only
  std::string name;      // the saved session's name (file name)
  std::string desc;
  friend bool operator==(const ConnectInfo&, const ConnectInfo&) = default;
};

// The batch form's built-in values, used where template.ini lacks one.
inline ConnectInfo default_form_values() { return {"2", "172.31.13.240", "22", "root", "", "", ""}; }

}  // namespace harbix::workspace

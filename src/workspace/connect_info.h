#pragma once
// The connection parameters of a batch connect as the form, a saved session and the
// template hold them: all text, checked only when a batch is planned.

#include <array>
#include <string>
#include <string_view>

namespace harbix::workspace {

struct ConnectInfo {
  std::string count;
  std::string host;  // the start address
  std::string port;
  std::string user;
  std::string password;  // in the clear, in memory only
  std::string name;      // the saved session's name (file name)
  std::string desc;
  // How the hosts are logged in to: "password", "key" (the private key file `key_file`, with
  // `passphrase` when the engineer gave one) or "agent" (ssh::auth_method_word).
  std::string auth = "password";
  std::string key_file{};
  std::string passphrase{};  // in the clear, in memory only
  friend bool operator==(const ConnectInfo&, const ConnectInfo&) = default;
};

// The login choices as the batch form and the quick connect show them, in this order, and the
// word each stands for in ConnectInfo::auth.
inline constexpr std::array<std::string_view, 3> kAuthChoices = {"密码", "私钥", "SSH代理"};
inline constexpr std::array<std::string_view, 3> kAuthWords = {"password", "key", "agent"};
inline int auth_choice_index(std::string_view word) {
  for (std::size_t i = 0; i < kAuthWords.size(); ++i)
    if (kAuthWords[i] == word) return static_cast<int>(i);
  return 0;
}

// The word of the choice at `index` ("password" for none or another index).
inline std::string auth_word_of_choice(int index) {
  return index > 0 && static_cast<std::size_t>(index) < kAuthWords.size()
             ? std::string(kAuthWords[static_cast<std::size_t>(index)])
             : std::string(kAuthWords[0]);
}

// The batch form's built-in values, used where template.ini lacks one.
inline ConnectInfo default_form_values() { return {"2", "172.31.13.240", "22", "root", "", "", ""}; }

}  // namespace harbix::workspace

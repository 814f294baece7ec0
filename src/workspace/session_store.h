#pragma once
// Saved sessions: one small INI file per session under data/sshclient (section "sshclient",
// keys host, port, user, password, desc, num), and template.ini, which holds the batch form's
// last values and is the copy source of every new session file, so that keys and extra
// sections of the template carry over. Passwords are stored as credential tokens; a plain
// password someone typed into a file is still read. Used on the GUI thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/connect_info.h"

namespace harbix::workspace {

inline constexpr std::string_view kSessionSection = "sshclient";
inline constexpr std::string_view kNewSessionName = "新建会话";

// The form's values as template.ini holds them. A missing file or key gives the form's
// built-in defaults for that field (a missing template.ini is written from them, since every
// new session file is copied from it). Name is always empty.
ConnectInfo read_template(const std::filesystem::path& file = "template.ini");
// The main window's closing: the form's start address, port, user, password, description and
// count into template.ini; its other keys and sections stay.
void write_template(const ConnectInfo& form, const std::filesystem::path& file = "template.ini");

class SessionStore {
 public:
  explicit SessionStore(std::filesystem::path folder = "data/sshclient",
                        std::filesystem::path template_file = "template.ini")
      : folder_(std::move(folder)), template_(std::move(template_file)) {}

  // Every readable session file directly in the folder (the section and all six keys), in
  // directory order; the password decoded.
  std::vector<ConnectInfo> list() const;
  // read_ssh_config: nullopt for a missing or unreadable file, or one without a key.
  std::optional<ConnectInfo> read(std::string_view name) const;

  // Each returns nullopt when done, else the message for the user (nothing changed then).
  // A new session file `info.name` (replacing one of that name): template.ini with the six
  // keys set from `info`. Used by "新建" and by the batch form's "保存登录信息".
  std::optional<std::string> save(const ConnectInfo& info);
  // "另存": a copy of the file under "<name>-副本", replacing a file of that name.
  std::optional<std::string> save_copy(std::string_view name, std::string* copy_name = nullptr);
  // "编辑": the six keys of `old_name` set from `info`; when `info.name` differs the file is
  // renamed to it, and a name another session uses is refused (no session is overwritten).
  std::optional<std::string> edit(std::string_view old_name, const ConnectInfo& info);
  std::optional<std::string> remove(std::string_view name);

  // The name the "新建" dialog proposes: 新建会话, else 新建会话(2), (3), ...
  std::string first_free_name() const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path template_;
};

}  // namespace harbix::workspace

#pragma once
// The shelf of saved commands: one plain file per command under data/cmd, named by the
// command, holding its text with lines separated by LF in the system's default encoding.
// Names and texts here are UTF-8. Used on the GUI thread; every call is a few small file
// operations.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

// Every line with its leading and trailing white space (a CR included) removed, joined by LF:
// what "保存命令" and "编辑" store.
std::string stripped_command_text(std::string_view text);
// The text with every CR removed: what "添加命令" stores.
std::string verbatim_command_text(std::string_view text);

class CommandStore {
 public:
  explicit CommandStore(std::filesystem::path folder = "data/cmd") : folder_(std::move(folder)) {}

  // The names of the files in the folder, sorted; none when the folder is missing.
  std::vector<std::string> names() const;
  // The command's text; nullopt when its file cannot be read.
  std::optional<std::string> read(std::string_view name) const;

  // Each returns nullopt when done, else the message for the user (nothing written then).
  // Writes the stripped lines under `name`, replacing a command of that name.
  std::optional<std::string> save(std::string_view name, std::string_view text);
  // Writes the text with CRs removed under `name`, replacing a command of that name.
  std::optional<std::string> add(std::string_view name, std::string_view text);
  // "编辑": the stripped text goes under `new_name` and `old_name` is gone. A new name
  // that another command uses is refused, so no command is ever lost to a rename.
  std::optional<std::string> edit(std::string_view old_name, std::string_view new_name, std::string_view text);
  std::optional<std::string> remove(std::string_view name);

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::optional<std::string> write(std::string_view name, const std::string& text);

  std::filesystem::path folder_;
};

}  // namespace harbix::workspace

#pragma once
// An INI file held in memory the way the program's settings files need it: sections and
// keys keep the order they were read or added in, keys are lower case, values are kept
// verbatim ("%" is an ordinary character), comments are dropped. Not thread-safe: each
// owner keeps its own copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harbix::app {

class IniFile {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;

  // Parses text in the system's default encoding; lines outside any section are ignored.
  void parse(std::string_view text);
  // Reads `file` (a missing file gives an empty copy). Throws std::system_error when it
  // exists but cannot be read (no permission, a folder in its place, an I/O error); the copy
  // is then empty and marked unreadable until a later read succeeds.
  void read(const std::filesystem::path& file);
  // The last read failed: this copy is not what the file holds.
  bool read_failed() const { return read_failed_; }

  // "[section]\nkey = value\n...\n\n" for every section, in order.
  std::string to_text() const;
  // Replaces the whole file: written beside it, then renamed over it. Throws
  // std::runtime_error for a copy whose read failed: writing it would replace every setting
  // the file holds with the few set since.
  void write(const std::filesystem::path& file) const;

  bool has_section(std::string_view section) const;
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Adds the section and the key when missing; an existing key keeps its position.
  void set(std::string_view section, std::string_view key, std::string_view value);
  bool remove(std::string_view section, std::string_view key);

  const std::vector<std::pair<std::string, Section>>& sections() const { return sections_; }

 private:
  Section* find_section(std::string_view name);
  const Section* find_section(std::string_view name) const;

  std::vector<std::pair<std::string, Section>> sections_;
  bool read_failed_ = false;
};

}  // namespace harbix::app

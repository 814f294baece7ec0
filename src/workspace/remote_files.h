#pragma once
// The remote file browser's rules, without a window: the `ls -hlL` listing, remote paths, the
// `file` verdict, the permission boxes, the walk of a drop and the upload rate. Every path
// that goes into a command is quoted with app::shell_quote by the command's builder here.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::workspace {

struct ListingEntry {
  std::string name, size, mtime, mode, owner_group, tooltip;
  bool is_dir = false;
};

// "ls -hlL '<folder>'", or "ls -AhlL '<folder>'" with hidden entries.
std::string listing_command(std::string_view folder, bool hidden);
// The listing's lines sorted in descending order of the whole line, the first ("total ...")
// dropped, lines of fewer than nine fields skipped; the name is field 9 with every further
// field after one blank. So folders come first, each kind in descending order.
std::vector<ListingEntry> parse_listing(std::string_view output);

// The folder and a name in it: "/" + "a" -> "/a", "/root" + "a" -> "/root/a".
std::string join_remote(std::string_view folder, std::string_view name);
// The folder above: "/root" -> "/", "/a/b" -> "/a", "/" -> "/".
std::string parent_remote(std::string_view folder);

enum class FileKind { text, unsupported_encoding, unsupported };
// From the output of `file <path>` (the text after its first ":").
FileKind file_kind(std::string_view file_output);

// Characters 2 to 10 of the first field of `ls -dlL`'s first line ("rwsr-xr-x").
std::string mode_of_ls_line(std::string_view output);
// The nine boxes of a mode string: anything but "-" checks its box.
std::array<bool, 9> mode_boxes(std::string_view mode);
// Three digits from the nine boxes: 4 read + 2 write + 1 execute per group ("755").
std::string mode_digits(const std::array<bool, 9>& boxes);

// One step of a drop's upload walk: a remote folder to make, or a file to send.
struct UploadStep {
  bool is_folder = false;
  std::string local, remote;
  std::uintmax_t size = 0;
};
// Folders top-down before their files (entries in directory order); a file goes to the target
// folder with every blank of its name replaced by "_"; empty files are steps too.
std::vector<UploadStep> plan_upload(const std::vector<std::string>& local_paths, std::string_view target);

// The rate of a transfer, taken again at most every half second ("0K" until then).
class RateSampler {
 public:
  std::string sample(std::uint64_t done);

 private:
  std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::now();
  std::uint64_t bytes_ = 0;
  std::string text_ = "0K";
};

std::string trim_copy(std::string_view text);

}  // namespace harbix::workspace

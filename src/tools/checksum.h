#pragma once
// The checksum tool's engine: MD5 and SHA-1 of local files (one read feeding both digests),
// the list row of a file and the files of a folder tree. Runs on the calling thread (a worker
// of the tool's window); stateless.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace harbix::tools {

// A file that could not be read to its end; the text names the file and carries the system's.
class ChecksumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Digests {
  std::string md5;   // 32 lower-case hexadecimal digits
  std::string sha1;  // 40 lower-case hexadecimal digits
  std::uint64_t bytes = 0;
};

// Called after each chunk with the bytes hashed so far and the size the file had at the start.
using ChecksumProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Thrown when the caller's stop token ended a file before its end.
class ChecksumStopped : public std::runtime_error {
 public:
  ChecksumStopped() : std::runtime_error("stopped") {}
};

// MD5 and SHA-1 of the file's content, read once in fixed-size chunks (constant memory,
// any size). Throws ChecksumError when the file cannot be opened or read, ChecksumStopped
// when `stop` was requested.
Digests file_digests(const std::filesystem::path& file, const ChecksumProgress& progress = {},
                     std::stop_token stop = {});

// One row of the tool's list, every column as it shows.
struct ChecksumRow {
  std::string name;  // base name
  std::string md5;
  std::string sha1;
  std::string modified;  // local time, "%Y-%m-%d %H:%M:%S"
  std::string size;      // bytes2human's short form: 0B, 1.5K
  std::string path;      // the full path as given
};

// Hashes the file, then reads its modification time and size. Throws as file_digests does.
ChecksumRow checksum_row(const std::filesystem::path& file, const ChecksumProgress& progress = {},
                         std::stop_token stop = {});

// Every file under `folder`, folder by folder from the top down: a folder's own files in the
// order the file system lists them, then each sub-folder's tree in that order. Links to
// folders are not followed (a loop of links cannot make the walk endless). Folders that cannot
// be listed are passed to `skipped` (when given) and left out.
std::vector<std::filesystem::path> folder_files(
    const std::filesystem::path& folder,
    const std::function<void(const std::filesystem::path&, const std::string& error)>& skipped = {});

}  // namespace harbix::tools

#pragma once
// Saving a remote file from the editor: the file's bytes (in its own encoding and line endings)
// go into a temporary copy under data/tmp, which is uploaded to the remote path and deleted; a
// failed upload keeps the copy.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace harbix::remote {

struct SaveResult {
  bool ok = false;
  std::filesystem::path temp_file;
  std::string error;  // the upload's own error text
};

// `upload(local, remote)` throws with the transfer's error text on failure.
using Uploader = std::function<void(const std::filesystem::path& local, const std::string& remote)>;

// `origin` names the session the file belongs to ("host:port"), so that the copy belongs to
// that one remote file (temp_copy_path).
SaveResult save_remote_copy(std::string_view bytes, std::string_view origin, const std::string& remote_path,
                            const Uploader& upload, const std::filesystem::path& tmp_folder = "data/tmp");

// The copy of one remote file: directly inside `tmp_folder`, named by a short hash of origin
// and remote path followed by the file's own name made safe for every local file system (no
// separators, drives or characters Windows refuses, at most about 100 bytes), so that the user
// still recognises it. Empty for a remote path without a file name ("", "/", "..").
std::filesystem::path temp_copy_path(std::string_view origin, std::string_view remote_path,
                                     const std::filesystem::path& tmp_folder = "data/tmp");

// The message of the error dialog for a failed save.
std::string save_failure_message(const SaveResult& result);

// Editor colouring by the file name: 3 Python, 2 XML/HTML, 1 shell for everything else.
int lexer_for_path(std::string_view remote_path);

}  // namespace harbix::remote

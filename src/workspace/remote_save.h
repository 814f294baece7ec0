#pragma once
// Saving a remote file from the editor: the text (CRs removed) goes into a temporary copy under
// data/tmp, which is uploaded to the remote path and deleted; a failed upload keeps the copy.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace harbix::workspace {

struct SaveResult {
  bool ok = false;
  std::filesystem::path temp_file;
  std::string error;  // the upload's own error text
};

// `upload(local, remote)` throws with the transfer's error text on failure.
using Uploader = std::function<void(const std::filesystem::path& local, const std::string& remote)>;

SaveResult save_remote_copy(std::string_view text, const std::string& remote_path, const Uploader& upload,
                            const std::filesystem::path& tmp_folder = "data/tmp");

// The message of the error dialog for a failed save.
std::string save_failure_message(const SaveResult& result);

// Editor colouring by the file name: 3 Python, 2 XML/HTML, 1 shell for everything else.
int lexer_for_path(std::string_view remote_path);

}  // namespace harbix::workspace

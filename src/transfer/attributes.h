#pragma once
// What a copy keeps of its source besides the bytes: the modification time both ways, and on
// an upload the permission bits, while the setting asks for it (on by default). A failure to
// set them is logged and leaves the copy as it is: the bytes arrived.

#include <filesystem>
#include <string>

namespace harbix::ssh {
class Sftp;
}

namespace harbix::transfer {

// The local file's time and permission bits onto the uploaded `remote`.
void keep_upload_attributes(ssh::Sftp& sftp, const std::filesystem::path& local, const std::string& remote);
// The remote file's time onto the downloaded `local`.
void keep_download_time(ssh::Sftp& sftp, const std::string& remote, const std::filesystem::path& local);

}  // namespace harbix::transfer

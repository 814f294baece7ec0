#pragma once
// The transfer window's view of a remote folder: the entries SFTP lists with their own
// attributes, links described by their targets, and the ten-character mode text of the
// permissions column. Pure functions, any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "ssh/sftp_wire.h"

namespace harbix::remote {

enum class EntryKind { folder, file, folder_link, file_link };

struct SftpEntry {
  std::string name;
  EntryKind kind = EntryKind::file;
  ssh::sftp::Attributes attrs;  // the entry's own (a link's, not its target's)
};

struct SftpListing {
  std::string folder;
  std::vector<SftpEntry> entries;         // in the server's order
  std::vector<std::string> broken_links;  // "path: error" of links whose target is gone
};

// "drwxr-xr-x" from the permissions field, set-id and sticky bits included.
std::string mode_text(std::uint32_t mode);

// Whether a listing shows `name`: names starting with "." only with hidden entries shown.
bool shown(const std::string& name, bool show_hidden);

// The kind of an entry from its own attributes; a link's is decided by its target.
EntryKind kind_of(const ssh::sftp::Attributes& own, const ssh::sftp::Attributes* target = nullptr);

}  // namespace harbix::remote

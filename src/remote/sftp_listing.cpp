#include "remote/sftp_listing.h"

namespace harbix::remote {

std::string mode_text(std::uint32_t mode) {
  std::string s(10, '-');
  switch (mode & 0170000) {
    case 0040000:
      s[0] = 'd';
      break;
    case 0120000:
      s[0] = 'l';
      break;
    case 0020000:
      s[0] = 'c';
      break;
    case 0060000:
      s[0] = 'b';
      break;
    case 0010000:
      s[0] = 'p';
      break;
    case 0140000:
      s[0] = 's';
      break;
    default:
      break;
  }
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    if (mode & (0400u >> i)) s[size_t(i + 1)] = letters[i];
  if (mode & 04000) s[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000) s[6] = (mode & 0010) ? 's' : 'S';
  if (mode & 01000) s[9] = (mode & 0001) ? 't' : 'T';
  return s;
}

bool shown(const std::string& name, bool show_hidden) { return show_hidden || name.empty() || name.front() != '.'; }

EntryKind kind_of(const ssh::sftp::Attributes& own, const ssh::sftp::Attributes* target) {
  if (own.is_dir()) return EntryKind::folder;
  if (own.is_link() && target) return target->is_dir() ? EntryKind::folder_link : EntryKind::file_link;
  return EntryKind::file;
}

}  // namespace harbix::remote

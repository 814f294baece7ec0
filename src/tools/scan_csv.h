#pragma once
// The host list and port list files: CSV without quoting, header first, written in the
// system's default text encoding; the host list is read back in the first encoding (GBK,
// UTF-8 with byte-order mark, UTF-8) in which the whole file decodes. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::tools {

struct HostRow {
  std::string ip, ping, mac, name;
};
struct PortRow {
  std::string ip, port;
};

std::string host_csv(const std::vector<HostRow>& rows);  // UTF-8 text, "\n" line ends
std::string port_csv(const std::vector<PortRow>& rows);
// Writes `text` (UTF-8) in the system's encoding with its line ends; the error's text on failure.
std::optional<std::string> write_text_file(const std::filesystem::path& file, std::string_view text);

// The file's text as UTF-8, nullopt when no encoding fits.
std::optional<std::string> decode_host_file(std::string_view bytes);
// RFC 4180 records (quoted fields with "" and line breaks inside quotes).
std::vector<std::vector<std::string>> parse_csv(std::string_view text);
// Rows of the host list from the file's records: header skipped, rows of four fields or more,
// IP, MAC and name trimmed, the ping left empty.
std::vector<HostRow> host_rows(const std::vector<std::vector<std::string>>& records);

}  // namespace harbix::tools

#include "tools/scan_csv.h"

#include <fstream>

#include "app/text.h"
#include "platform/text.h"

namespace harbix::tools {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    if (n == 9 || (n && c < 0xC2) || i + n >= s.size() + (n ? 0 : 1)) return false;
    for (std::size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

std::string host_csv(const std::vector<HostRow>& rows) {
  std::string out = "IP,状态,MAC,主机名\n";
  for (const auto& r : rows) out += r.ip + "," + r.ping + "," + r.mac + "," + r.name + "\n";
  return out;
}

std::string port_csv(const std::vector<PortRow>& rows) {
  std::string out = "IP,端口\n";
  for (const auto& r : rows) out += r.ip + "," + r.port + "\n";
  return out;
}

std::optional<std::string> write_text_file(const std::filesystem::path& file, std::string_view text) {
  std::string native = platform::utf8_to_native(text);
#ifdef _WIN32
  std::string crlf;
  for (char c : native) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  native.swap(crlf);
#endif
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return "无法写入文件 " + file.string();
  out.write(native.data(), static_cast<std::streamsize>(native.size()));
  out.close();
  if (!out) return "写入文件失败 " + file.string();
  return std::nullopt;
}

std::optional<std::string> decode_host_file(std::string_view bytes) {
  if (auto gbk = platform::gbk_to_utf8(bytes)) return gbk;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF" && valid_utf8(bytes.substr(3))) return std::string(bytes.substr(3));
  if (valid_utf8(bytes)) return std::string(bytes);
  // GB2312 is a part of GBK: what GBK could not read, it cannot either.
  return std::nullopt;
}

std::vector<std::vector<std::string>> parse_csv(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        field += '"', ++i;
      else if (c == '"')
        quoted = false;
      else
        field += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty()) record.push_back(std::move(field));
      records.push_back(std::move(record));
      record.clear();
      field.clear();
      any = false;
    } else {
      field += c;
      any = true;
    }
  }
  if (any || !field.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<HostRow> host_rows(const std::vector<std::vector<std::string>>& records) {
  std::vector<HostRow> out;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    if (r.size() < 4) continue;
    out.push_back({std::string(app::trim(r[0])), "", std::string(app::trim(r[2])), std::string(app::trim(r[3]))});
  }
  return out;
}

}  // namespace harbix::tools

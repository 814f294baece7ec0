#include "workspace/remote_save.h"

#include <fstream>
#include <system_error>

namespace harbix::workspace {
namespace {

std::string_view last_component(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

SaveResult save_remote_copy(std::string_view text, const std::string& remote_path, const Uploader& upload,
                            const std::filesystem::path& tmp_folder) {
  SaveResult result;
  std::string name(last_component(remote_path));
  if (name.empty() || name == "." || name == "..") {
    result.error = "not a file path: " + remote_path;
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(tmp_folder, ec);
  result.temp_file = tmp_folder / std::filesystem::u8path(name);
  {
    std::ofstream out(result.temp_file, std::ios::binary | std::ios::trunc);
    for (char c : text)
      if (c != '\r') out.put(c);
    out.flush();
    if (!out) {
      result.error = "cannot write " + result.temp_file.string();
      return result;
    }
  }
  try {
    upload(result.temp_file, remote_path);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  std::filesystem::remove(result.temp_file, ec);
  result.ok = true;
  return result;
}

std::string save_failure_message(const SaveResult& result) {
  return "upload faild: " + result.error + ". 临时文件存放在" + result.temp_file.string();
}

int lexer_for_path(std::string_view remote_path) {
  std::string_view name = last_component(remote_path);
  if (ends_with(name, ".py")) return 3;
  if (ends_with(name, ".html") || ends_with(name, ".htm") || ends_with(name, ".xml")) return 2;
  return 1;
}

}  // namespace harbix::workspace

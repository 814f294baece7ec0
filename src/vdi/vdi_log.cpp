#include "vdi/vdi_log.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/validate.h"

namespace harbix::vdi {

namespace {

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void find_all(std::string_view text, std::string_view word, int style, std::vector<StyleRun>& out) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
    out.push_back({at, word.size(), style});
}

}  // namespace

LogCatalogue parse_log_catalogue(std::string_view json) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(e.what());
  }
  if (!doc.is_object()) throw std::runtime_error("the log catalogue is not a JSON object");
  LogCatalogue out;
  for (const auto& [name, paths] : doc.items()) {
    if (!paths.is_array()) throw std::runtime_error("the kind \"" + name + "\" has no array of paths");
    LogKind kind{name, {}};
    for (const auto& p : paths) {
      if (!p.is_string()) throw std::runtime_error("the kind \"" + name + "\" has a path that is not a text");
      kind.paths.push_back(p.get<std::string>());
    }
    out.push_back(std::move(kind));
  }
  return out;
}

LogCatalogue load_log_catalogue(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return parse_log_catalogue(text.str());
}

bool is_log_path(std::string_view text) {
  if (text.empty() || text.front() != '/') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_alnum(c) || c == '/' || c == '.' || c == '-' || c == '_'; });
}

bool is_request_id(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_alnum(c) || c == '-' || c == '_'; });
}

std::string log_command(const LogRead& read) {
  if (!is_log_path(read.path)) throw RefusedValue(read.path);
  const std::string path = app::shell_quote(read.path);
  if (read.request_id) {
    if (!is_request_id(*read.request_id)) throw RefusedValue(*read.request_id);
    return "grep --text " + app::shell_quote(*read.request_id) + " " + path;
  }
  if (!read.tail) return "cat " + path;
  if (read.lines < 1) throw RefusedValue(std::to_string(read.lines));
  return "tail -n " + std::to_string(read.lines) + " " + path;
}

std::vector<StyleRun> highlight_runs(std::string_view utf8) {
  std::vector<StyleRun> out;
  find_all(utf8, kErrorWord, kErrorStyle, out);
  const auto errors = static_cast<std::ptrdiff_t>(out.size());
  find_all(utf8, kWarningWord, kWarningStyle, out);
  // Both lists are in text order and never overlap (the words share no letters at a start).
  std::inplace_merge(out.begin(), out.begin() + errors, out.end(),
                     [](const StyleRun& a, const StyleRun& b) { return a.offset < b.offset; });
  return out;
}

std::span<const UrlTrace> url_traces() {
  static const UrlTrace table[] = {
      {"/8081/api/agent", {"/var/log/vdi/kelpa-agent.log"}},
      {"/api/agent", {"/var/log/vdi/kelpa-agent.log"}},
      {"/8081/api", {"/var/log/vdi/compute.log"}},
      {"/api", {"/var/log/vdi/compute.log"}},
      {"/8081", {"/etc/brann/log/brannconsole.log"}},
      {"/init", {"/etc/brann/log/init.log", "/etc/brann/log/console_init.log", "/var/log/vdi/db.log"}},
      {"/brann", {"/etc/brann/log/console_standalone.log"}},
  };
  return table;
}

std::string job_trace_command(std::int64_t job_id) {
  return "clear;tl /var/log/vdi/vdi-scheduler.log | grep job-" + std::to_string(job_id);
}

}  // namespace harbix::vdi

#include "workspace/session_store.h"

#include <system_error>

#include "app/credentials.h"
#include "app/ini_file.h"
#include "app/logging.h"
#include "app/utils.h"
#include "workspace/saved_name.h"

namespace harbix::workspace {

namespace fs = std::filesystem;

namespace {

// A line break in a value would start a line of its own in the file: another key.
std::string one_line(std::string_view value) {
  std::string out(value);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

void set_keys(app::IniFile& ini, const ConnectInfo& info) {
  const auto s = kSessionSection;
  ini.set(s, "host", one_line(info.host));
  ini.set(s, "port", one_line(info.port));
  ini.set(s, "user", one_line(info.user));
  ini.set(s, "password", app::encrypt_message(info.password));
  ini.set(s, "num", one_line(info.count));
  ini.set(s, "desc", one_line(info.desc));
  // Beside the six keys every version reads; a file without them is a password login.
  const bool by_password = info.auth.empty() || info.auth == "password";
  if (by_password && !ini.get(s, "auth")) return;
  ini.set(s, "auth", by_password ? "password" : one_line(info.auth));
  ini.set(s, "key_file", one_line(info.key_file));
  ini.set(s, "passphrase", info.passphrase.empty() ? std::string() : app::encrypt_message(info.passphrase));
}

void get_auth(const app::IniFile& ini, ConnectInfo& info) {
  const auto s = kSessionSection;
  const std::string auth = ini.get(s, "auth").value_or("password");
  info.auth = auth == "key" || auth == "agent" ? auth : "password";
  info.key_file = ini.get(s, "key_file").value_or("");
  info.passphrase = app::read_credential(ini.get(s, "passphrase").value_or(""));
}

std::optional<ConnectInfo> info_of(const app::IniFile& ini, std::string name) {
  const auto s = kSessionSection;
  auto host = ini.get(s, "host"), port = ini.get(s, "port"), user = ini.get(s, "user"),
       password = ini.get(s, "password"), desc = ini.get(s, "desc"), num = ini.get(s, "num");
  if (!host || !port || !user || !password || !desc || !num) return std::nullopt;
  ConnectInfo info{*num, *host, *port, *user, app::read_credential(*password), std::move(name), *desc};
  get_auth(ini, info);
  return info;
}

// template.ini as the form's built-in values would have written it.
void write_default_template(const fs::path& file) {
  app::IniFile ini;
  ConnectInfo d = default_form_values();
  const auto s = kSessionSection;
  ini.set(s, "host", d.host);
  ini.set(s, "port", d.port);
  ini.set(s, "user", d.user);
  ini.set(s, "password", app::encrypt_message(d.password));
  ini.set(s, "desc", d.desc);
  ini.set(s, "num", d.count);
  ini.write(file);
}

std::string failure(std::string_view what, const std::exception& e) { return std::string(what) + e.what(); }

}  // namespace

ConnectInfo read_template(const fs::path& file) {
  ConnectInfo d = default_form_values();
  app::IniFile ini;
  try {
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) write_default_template(file);
    ini.read(file);
  } catch (const std::exception& e) {
    app::logger()->error("{}: {}", path_utf8(file), e.what());
    return d;
  }
  const auto s = kSessionSection;
  ConnectInfo out;
  out.count = ini.get(s, "num").value_or(d.count);
  out.host = ini.get(s, "host").value_or(d.host);
  out.port = ini.get(s, "port").value_or(d.port);
  out.user = ini.get(s, "user").value_or(d.user);
  out.password = app::read_credential(ini.get(s, "password").value_or(""), "template.ini password");
  out.desc = ini.get(s, "desc").value_or(d.desc);
  get_auth(ini, out);
  return out;
}

void write_template(const ConnectInfo& form, const fs::path& file) {
  app::IniFile ini;
  ini.read(file);
  // A key's passphrase is kept only where the engineer saved it (a session file), never by
  // closing the window.
  ConnectInfo kept = form;
  kept.passphrase.clear();
  set_keys(ini, kept);
  ini.write(file);
}

std::vector<ConnectInfo> SessionStore::list() const {
  std::vector<ConnectInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    // read() leaves out names no session can have, a write's temporary files among them.
    if (auto info = read(path_utf8(it->path().filename()))) out.push_back(std::move(*info));
  }
  return out;
}

std::optional<ConnectInfo> SessionStore::read(std::string_view name) const {
  if (saved_name_problem(name)) return std::nullopt;
  fs::path file = folder_ / utf8_path(name);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  app::IniFile ini;
  try {
    ini.read(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return info_of(ini, std::string(name));
}

std::optional<std::string> SessionStore::save(const ConnectInfo& info) {
  if (auto problem = saved_name_problem(info.name)) return problem;
  try {
    app::IniFile ini;
    std::error_code ec;
    if (!fs::exists(template_, ec) && !ec) write_default_template(template_);
    ini.read(template_);
    set_keys(ini, info);
    fs::create_directories(folder_);
    write_file_replacing(folder_ / utf8_path(info.name), ini.to_text());
  } catch (const std::exception& e) {
    return failure("会话保存失败：", e);
  }
  return std::nullopt;
}

std::optional<std::string> SessionStore::save_copy(std::string_view name, std::string* copy_name) {
  std::string copy = std::string(name) + "-副本";
  if (auto problem = saved_name_problem(name)) return problem;
  if (auto problem = saved_name_problem(copy)) return problem;
  try {
    std::string bytes = app::read_file_bytes(folder_ / utf8_path(name));
    write_file_replacing(folder_ / utf8_path(copy), bytes);
  } catch (const std::exception& e) {
    return failure("会话另存失败：", e);
  }
  if (copy_name) *copy_name = copy;
  return std::nullopt;
}

std::optional<std::string> SessionStore::edit(std::string_view old_name, const ConnectInfo& info) {
  if (auto problem = saved_name_problem(info.name)) return problem;
  if (auto problem = saved_name_problem(old_name)) return problem;
  const fs::path from = folder_ / utf8_path(old_name);
  const fs::path to = folder_ / utf8_path(info.name);
  app::IniFile ini;
  try {
    ini.read(from);
  } catch (const std::exception& e) {
    return failure("会话文件无法读取：", e);
  }
  if (!info_of(ini, std::string(old_name))) return "会话文件无法读取：" + std::string(old_name);
  set_keys(ini, info);
  std::error_code ec;
  const bool same_file = old_name == info.name || (fs::exists(to, ec) && fs::equivalent(from, to, ec));
  try {
    if (same_file) {
      write_file_replacing(from, ini.to_text());
      if (old_name != info.name) fs::rename(from, to);
      return std::nullopt;
    }
    if (!write_file_new(to, ini.to_text())) return "已有名为“" + info.name + "”的会话，请换一个名称";
  } catch (const std::exception& e) {
    return failure("会话保存失败：", e);
  }
  fs::remove(from, ec);
  if (ec) {
    // Both would stay otherwise: go back to the old one, unchanged.
    std::error_code ignored;
    fs::remove(to, ignored);
    return "会话重命名失败：" + ec.message();
  }
  return std::nullopt;
}

std::optional<std::string> SessionStore::remove(std::string_view name) {
  if (auto problem = saved_name_problem(name)) return problem;
  std::error_code ec;
  fs::remove(folder_ / utf8_path(name), ec);
  if (ec) return "会话删除失败：" + ec.message();
  return std::nullopt;
}

std::string SessionStore::first_free_name() const {
  std::error_code ec;
  auto taken = [&](const std::string& name) { return fs::exists(folder_ / utf8_path(name), ec); };
  std::string name(kNewSessionName);
  for (int i = 2; taken(name); ++i) name = std::string(kNewSessionName) + "(" + std::to_string(i) + ")";
  return name;
}

}  // namespace harbix::workspace

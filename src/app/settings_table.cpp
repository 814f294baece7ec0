#include "app/settings_table.h"

#include <algorithm>
#include <stdexcept>

#include "app/credentials.h"
#include "app/logging.h"
#include "app/settings.h"

namespace harbix::app {
namespace {

const SettingChoice kAutoReconnect[] = {
    {"off", "关闭"},
    {"on", "开启（3次，间隔5秒）"},
};
const SettingChoice kTerminalEncodings[] = {
    {"auto", "自动检测"},
    {"utf-8", "UTF-8"},
    {"gbk", "GBK"},
};

const SettingChoice kHostKeyChecking[] = {
    {"ask", "询问"},
    {"accept-new", "自动接受新主机"},
    {"strict", "严格（拒绝未知主机）"},
};

// In the order of the distributed config.ini, which is also the order in which a save adds
// keys that a file lacks.
// clang-format off
const Setting kSettings[] = {
    // The frame keeps its placement in its own copy of the file (placement.h); it writes both
    // at close, so a file without them is an ordinary first start.
    {.name = "is_maximized", .section = "default", .key = "is_maximized", .kind = SettingKind::Bool,
     .field = {}, .fallback = "False", .may_be_missing = true},
    {.name = "last_rect", .section = "default", .key = "last_rect", .kind = SettingKind::Rect, .field = {},
     .fallback = "0,0,0,0", .may_be_missing = true},
    // Empty: no update check, no catalogue download. The maker's hosts are the installation's to give.
    {.name = "update_server", .section = "default", .key = "update_server", .kind = SettingKind::ServerUrl,
     .field = &SharedState::update_server, .fallback = "", .may_be_missing = true},
    {.name = "catalogue_server", .section = "default", .key = "catalogue_server", .kind = SettingKind::ServerUrl,
     .field = &SharedState::catalogue_server, .fallback = "", .may_be_missing = true,
     .dialog = {DialogPage::Vdi, 6, "系统设置", "日志库服务器:", 200}},

    {.name = "timeout", .section = "ssh", .key = "timeout", .kind = SettingKind::Integer,
     .field = &SharedState::timeout, .fallback = "10",
     .dialog = {DialogPage::Session, 2, "基本设置", "连接超时(秒):", 100, 1, 60}},
    // Seconds without a word from a host before the connection asks it for one; three
    // unanswered in a row and the connection counts as lost. 0 turns it off.
    {.name = "keepalive", .section = "ssh", .key = "keepalive", .kind = SettingKind::Integer,
     .field = &SharedState::keepalive, .fallback = "15", .may_be_missing = true,
     .dialog = {DialogPage::Session, 6, "基本设置", "保活间隔(秒):", 100, 0, 300}},
    {.name = "max_thread", .section = "ssh", .key = "max_thread", .kind = SettingKind::Integer,
     .field = &SharedState::max_thread, .fallback = "10",
     .dialog = {DialogPage::Session, 1, "基本设置", "最大并发连接数:", 100, 1, 60}},
    {.name = "ssh_f_colour", .section = "ssh", .key = "f_colour", .kind = SettingKind::Colour,
     .field = &SharedState::ssh_f_colour, .fallback = "(0, 0, 0)",
     .dialog = {DialogPage::Terminal, 3, "外观", "前景色:", 100}},
    {.name = "ssh_b_colour", .section = "ssh", .key = "b_colour", .kind = SettingKind::Colour,
     .field = &SharedState::ssh_b_colour, .fallback = "(255, 255, 255)",
     .dialog = {DialogPage::Terminal, 4, "外观", "背景色:", 100}},
    // The terminal tabs; older files lack them. Each new tab reads them when it loads.
    {.name = "term_font_family", .section = "ssh", .key = "font_family", .kind = SettingKind::Text,
     .field = &SharedState::term_font_family, .fallback = "Consolas", .may_be_missing = true,
     .dialog = {DialogPage::Terminal, 1, "外观", "字体:", 160}},
    {.name = "term_font_size", .section = "ssh", .key = "font_size", .kind = SettingKind::Integer,
     .field = &SharedState::term_font_size, .fallback = "14", .may_be_missing = true,
     .dialog = {DialogPage::Terminal, 2, "外观", "字号:", 100, 8, 40}},
    {.name = "term_scrollback", .section = "ssh", .key = "scrollback", .kind = SettingKind::Integer,
     .field = &SharedState::term_scrollback, .fallback = "10000", .may_be_missing = true,
     .dialog = {DialogPage::Terminal, 5, "终端", "回滚行数:", 100, 0, 200000}},
    {.name = "term_encoding", .section = "ssh", .key = "encoding", .kind = SettingKind::Choice,
     .field = &SharedState::term_encoding, .fallback = "auto", .may_be_missing = true,
     .dialog = {DialogPage::Terminal, 6, "终端", "编码:", 100}, .choices = kTerminalEncodings},
    {.name = "session_log", .section = "ssh", .key = "session_log", .kind = SettingKind::Bool,
     .field = &SharedState::session_log, .fallback = "False", .may_be_missing = true,
     .dialog = {DialogPage::Terminal, 7, "终端", "记录所有会话日志:"}},
    {.name = "download_path", .section = "ssh", .key = "download_path", .kind = SettingKind::Folder,
     .field = &SharedState::download_path, .fallback = "", .may_be_missing = true,
     .empty_default = default_download_path, .dialog = {DialogPage::Session, 4, "下载设置", "下载路径:"}},
    // Older files lack it: copies keep the source's time (and, uploads, its mode), as asked.
    {.name = "keep_attributes", .section = "ssh", .key = "keep_attributes", .kind = SettingKind::Bool,
     .field = &SharedState::keep_attributes, .fallback = "True", .may_be_missing = true,
     .dialog = {DialogPage::Session, 8, "下载设置", "保留文件时间和权限:"}},
    // Older files lack it: they ask, as OpenSSH's client does by default.
    {.name = "host_key_checking", .section = "ssh", .key = "host_key_checking", .kind = SettingKind::Choice,
     .field = &SharedState::host_key_checking, .fallback = "ask", .may_be_missing = true,
     .dialog = {DialogPage::Session, 5, "基本设置", "主机密钥检查:", 100}, .choices = kHostKeyChecking},
    // Older files lack it: a lost session waits for the engineer.
    {.name = "auto_reconnect", .section = "ssh", .key = "auto_reconnect", .kind = SettingKind::Choice,
     .field = &SharedState::auto_reconnect, .fallback = "off", .may_be_missing = true,
     .dialog = {DialogPage::Session, 7, "基本设置", "断线自动重连:", 100}, .choices = kAutoReconnect},

    {.name = "vdi_root_pwd", .section = "deskora", .key = "vdi_root_pwd", .kind = SettingKind::Credential,
     .field = &SharedState::vdi_root_pwd, .fallback = "",
     .dialog = {DialogPage::Vdi, 1, "系统设置", "Root密码:", 200}},
    {.name = "docker_port", .section = "deskora", .key = "docker_port", .kind = SettingKind::Port,
     .field = &SharedState::docker_port, .fallback = "",
     .dialog = {DialogPage::Vdi, 2, "系统设置", "Docker SSH端口:", 200}},
    {.name = "vdi_user", .section = "deskora", .key = "vdi_user", .kind = SettingKind::Text,
     .field = &SharedState::vdi_user, .fallback = "", .dialog = {DialogPage::Vdi, 3, "系统设置", "默认用户名:", 200}},
    {.name = "vdi_user_pwd", .section = "deskora", .key = "vdi_user_pwd", .kind = SettingKind::Credential,
     .field = &SharedState::vdi_user_pwd, .fallback = "",
     .dialog = {DialogPage::Vdi, 4, "系统设置", "默认用户密码:", 200}},
    {.name = "vdi_mysql_pwd", .section = "deskora", .key = "mysql_pwd", .kind = SettingKind::Credential,
     .field = &SharedState::vdi_mysql_pwd, .fallback = "",
     .dialog = {DialogPage::Vdi, 5, "系统设置", "数据库密码:", 200}},
    // The running web terminal server keeps the port it was started with.
    {.name = "wssh_port", .section = "deskora", .key = "wssh_port", .kind = SettingKind::Port,
     .field = &SharedState::wssh_port, .fallback = "",
     .dialog = {DialogPage::Session, 3, "基本设置", "Velnor端口:", 100}, .next_start = true},
    // Provided by the installation, never edited here; older files lack them.
    {.name = "client_root_pwd", .section = "deskora", .key = "client_root_pwd", .kind = SettingKind::Credential,
     .field = &SharedState::client_root_pwd, .fallback = "", .may_be_missing = true},
    // What the desktop page's password reset gives users, and its stored form in the
    // platform's user tables; older files lack them.
    {.name = "reset_pwd", .section = "deskora", .key = "reset_pwd", .kind = SettingKind::Credential,
     .field = &SharedState::reset_pwd, .fallback = "", .may_be_missing = true,
     .dialog = {DialogPage::Vdi, 6, "系统设置", "重置密码:", 200}},
    {.name = "reset_pwd_hash", .section = "deskora", .key = "reset_pwd_hash", .kind = SettingKind::Md5Hex,
     .field = &SharedState::reset_pwd_hash, .fallback = "", .may_be_missing = true,
     .dialog = {DialogPage::Vdi, 7, "系统设置", "重置密码哈希:", 200}},
};
// clang-format on

std::string where(const Setting& s) { return "config.ini [" + std::string(s.section) + "] " + std::string(s.key); }

bool is_md5_hex(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string colour_text(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// The value when it has the kind's form; throws otherwise.
std::string checked(const Setting& s, const std::string& text) {
  switch (s.kind) {
    case SettingKind::Integer:
      return std::to_string(parse_int(text));
    case SettingKind::Colour:
      return colour_text(parse_colour(text));
    case SettingKind::Md5Hex:
      if (!text.empty() && !is_md5_hex(text)) throw std::invalid_argument("not 32 lower-case hexadecimal characters");
      return text;
    case SettingKind::Choice:
      for (const SettingChoice& c : s.choices)
        if (c.value == text) return text;
      throw std::invalid_argument("not one of its choices");
    default:
      return text;
  }
}

}  // namespace

std::span<const Setting> settings_table() { return kSettings; }

const Setting& setting(std::string_view name) {
  for (const Setting& s : kSettings)
    if (s.name == name) return s;
  throw std::out_of_range("no setting " + std::string(name));
}

std::string read_setting(const IniFile& config, const Setting& s) {
  std::optional<std::string> stored = config.get(s.section, s.key);
  if (!stored) {
    if (!s.may_be_missing) logger()->error("config.ini has no key {} in section [{}]", s.key, s.section);
    return std::string(s.fallback);
  }
  if (s.kind == SettingKind::Credential) {
    try {
      return read_credential(*stored, where(s));
    } catch (const std::exception& e) {
      logger()->error("{} cannot be read: {}", where(s), e.what());
      return {};
    }
  }
  try {
    return checked(s, *stored);
  } catch (const std::exception& e) {
    if (s.kind == SettingKind::Md5Hex)  // the stored form of a password: not for the log either
      logger()->error("{} is {}", where(s), e.what());
    else if (!stored->empty())
      logger()->error("config.ini [{}] {} is not {}: {}", s.section, s.key,
                      s.kind == SettingKind::Colour   ? "a colour"
                      : s.kind == SettingKind::Choice ? "one of its choices"
                                                      : "a number",
                      *stored);
    return std::string(s.fallback);
  }
}

void store_setting(IniFile& config, const Setting& s, std::string_view value) {
  config.set(s.section, s.key, s.kind == SettingKind::Credential ? encrypt_message(value) : std::string(value));
}

std::string state_value(const Setting& s) {
  struct Read {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(std::atomic<int> SharedState::*f) const { return std::to_string((globals.*f).load()); }
    std::string operator()(Shared<std::string> SharedState::*f) const { return (globals.*f).get(); }
    std::string operator()(Shared<Rgb> SharedState::*f) const { return colour_text((globals.*f).get()); }
    std::string operator()(std::atomic<bool> SharedState::*f) const { return (globals.*f).load() ? "True" : "False"; }
  };
  return std::visit(Read{}, s.field);
}

void set_state_value(const Setting& s, std::string_view value) {
  struct Assign {
    std::string_view value;
    void operator()(std::monostate) const {}
    void operator()(std::atomic<int> SharedState::*f) const { globals.*f = parse_int(value); }
    void operator()(Shared<std::string> SharedState::*f) const { globals.*f = std::string(value); }
    void operator()(Shared<Rgb> SharedState::*f) const { globals.*f = parse_colour(value); }
    void operator()(std::atomic<bool> SharedState::*f) const {
      if (value != "True" && value != "False") throw std::invalid_argument("neither True nor False");
      globals.*f = value == "True";
    }
  };
  std::visit(Assign{value}, s.field);
}

void seal_credentials(IniFile& config) {
  for (const Setting& s : kSettings) {
    if (s.kind != SettingKind::Credential) continue;
    std::optional<std::string> stored = config.get(s.section, s.key);
    if (stored && !stored->empty() && !looks_like_token(*stored)) store_setting(config, s, *stored);
  }
}

}  // namespace harbix::app

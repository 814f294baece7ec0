#include "vdi/platform.h"

#include <vector>

#include "app/validate.h"

namespace harbix::vdi {
namespace {

// Lines as the interpreter and the shell send them: "\n" or "\r\n" ends a line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string checked_uuid(std::string_view uuid) {
  if (!app::is_uuid(uuid)) throw std::invalid_argument("not an instance uuid: " + std::string(uuid));
  return std::string(uuid);
}

std::string checked_domain(std::string_view domain) {
  if (!app::is_domain_name(domain)) throw std::invalid_argument("not a libvirt domain name: " + std::string(domain));
  return std::string(domain);
}

// The third "|"-separated field of a table line, trimmed.
std::string_view third_field(std::string_view line, std::string_view what) {
  std::vector<std::string_view> fields = split(line, '|');
  if (fields.size() < 3) throw ReplyError("nova show 的输出中没有" + std::string(what) + ": " + std::string(line));
  return trim(fields[2]);
}

}  // namespace

std::string nova_show_command(std::string_view uuid) {
  return "source /root/admin.src; nova show " + checked_uuid(uuid) + " | grep ATTR";
}

InstanceLocation parse_nova_show_attr(std::string_view output) {
  std::vector<std::string_view> lines = split_lines(output);
  if (lines.size() < 3) {
    std::string_view first = lines.empty() ? std::string_view("(无输出)") : trim(lines[0]);
    throw ReplyError("nova show 的输出不符合预期: " + std::string(first));
  }
  InstanceLocation where{std::string(third_field(lines[0], "主机名")), std::string(third_field(lines[2], "实例名"))};
  if (!app::is_host_name(where.host_name)) throw ReplyError("nova show 给出的不是主机名: " + where.host_name);
  if (!app::is_domain_name(where.domain_name)) throw ReplyError("nova show 给出的不是实例名: " + where.domain_name);
  return where;
}

std::string libvirt_xml_path(std::string_view domain_name) {
  return "/etc/libvirt/qemu/" + checked_domain(domain_name) + ".xml";
}

std::string qemu_log_path(std::string_view domain_name) {
  return "/var/log/libvirt/qemu/" + checked_domain(domain_name) + ".log";
}

std::string cat_command(std::string_view path) {
  if (!app::is_safe_absolute_path(path)) throw std::invalid_argument("not a safe path: " + std::string(path));
  return "cat " + app::shell_quote(path);
}

std::string vnc_console_call(std::string_view uuid) {
  return "c.compute.get_instance_vnc_console('" + checked_uuid(uuid) + "')";
}

// The errors never quote the answer: it carries the console password, and failures of the
// inspector's workers are logged.
VncConsole parse_vnc_console_reply(std::string_view reply, bool is_docker) {
  std::vector<std::string_view> lines = split_lines(reply);
  if (lines.size() < 2) throw ReplyError("VNC控制台: 解释器没有应答");
  std::string_view answer = lines[1];
  std::vector<std::string_view> pieces = split(answer, ',');
  if (pieces.size() < 3) throw ReplyError("VNC控制台: 应答不符合预期");
  std::string_view url_piece = pieces[pieces.size() - 3];
  std::string_view pwd_piece = pieces[pieces.size() - 2];

  const std::string_view scheme = is_docker ? "https://" : "http://";
  std::size_t at = url_piece.find(scheme);
  if (at == std::string_view::npos || url_piece.size() - at - scheme.size() < 1)
    throw ReplyError("VNC控制台: 应答中没有 " + std::string(scheme) + " 地址");
  std::string_view url_rest = url_piece.substr(at + scheme.size());
  url_rest.remove_suffix(1);  // the closing quote
  VncConsole console;
  console.url = "https://" + std::string(url_rest);
  if (!app::is_https_url_with_host(console.url)) throw ReplyError("VNC控制台: 不是带主机的 https 地址: " + console.url);

  std::vector<std::string_view> parts = split(pwd_piece, ':');
  if (parts.size() < 2 || parts[1].size() < 4) throw ReplyError("VNC控制台: 应答中没有密码");
  std::string_view pwd = parts[1].substr(3);
  pwd.remove_suffix(1);
  for (char c : pwd)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw ReplyError("VNC控制台: 密码无法读取");
  if (pwd.empty()) throw ReplyError("VNC控制台: 密码为空");
  console.password = std::string(pwd);
  return console;
}

std::string converse(ShellIo& io, std::string_view line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  io.write(std::string(line) + "\n");
  std::string received;
  while (!received.ends_with(interpreter_prompt)) {
    std::optional<std::string> chunk = io.read(deadline);
    if (!chunk)
      throw ReplyError("节点在 " + std::to_string(timeout.count() / 1000) + " 秒内没有应答: " + std::string(line));
    if (chunk->empty()) throw ReplyError("节点的会话已关闭: " + std::string(line));
    received += *chunk;
  }
  return received;
}

VncConsole query_vnc_console(ShellIo& io, std::string_view uuid, bool is_docker, std::chrono::milliseconds timeout) {
  const std::string call = vnc_console_call(uuid);
  converse(io, "python", timeout);
  converse(io, "from nimbroclient.client import client as c", timeout);
  return parse_vnc_console_reply(converse(io, call, timeout), is_docker);
}

std::string node_name_of_host_string(std::string_view host) { return std::string(host.substr(0, host.find('@'))); }

}  // namespace harbix::vdi

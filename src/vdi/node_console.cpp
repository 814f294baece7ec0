#include "vdi/node_console.h"

#include <map>

#include "ssh/channel.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi {

ShellIo shell_io(ssh::Channel& channel) {
  return {[&channel](std::string_view text) { channel.write(text); },
          [&channel](std::chrono::steady_clock::time_point deadline) -> std::optional<std::string> {
            std::string buf(9999, '\0');
            std::optional<std::size_t> n = channel.read_until(buf.data(), buf.size(), deadline);
            if (!n) return std::nullopt;
            buf.resize(*n);
            return buf;
          }};
}

InstanceNode locate_instance(vdi_db& db, const std::function<std::string(const std::string&)>& run_as_root,
                             std::string_view uuid) {
  const std::string command = nova_show_command(uuid);  // checks the uuid before anything runs
  std::map<std::string, std::string> address_of;
  for (const Row& r : db.get_compute_hostnames()) address_of[cell_text(r[1])] = cell_text(r[0]);
  InstanceLocation where = parse_nova_show_attr(run_as_root(command));
  auto it = address_of.find(where.host_name);
  if (it == address_of.end()) throw ReplyError("未知的计算节点: " + where.host_name);
  return {it->second, where.host_name, where.domain_name};
}

}  // namespace harbix::vdi

// Any node output: the parsers either refuse it with ReplyError or give values that pass the
// checks the commands and the browser rely on (an https URL with a host, a host name, a domain
// name), never anything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/validate.h"
#include "vdi/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace harbix;
  try {
    vdi::InstanceLocation where = vdi::parse_nova_show_attr(text);
    if (!app::is_host_name(where.host_name) || !app::is_domain_name(where.domain_name)) __builtin_trap();
    (void)vdi::libvirt_xml_path(where.domain_name);
  } catch (const vdi::ReplyError&) {
  }
  for (bool is_docker : {true, false}) {
    try {
      vdi::VncConsole c = vdi::parse_vnc_console_reply(text, is_docker);
      if (!app::is_https_url_with_host(c.url) || c.password.empty()) __builtin_trap();
    } catch (const vdi::ReplyError&) {
    }
  }
  (void)vdi::node_name_of_host_string(text);
  return 0;
}

#include "tools/dhcpd.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>

#include <boost/asio/post.hpp>

#include "app/ipv4.h"
#include "app/logging.h"
#include "platform/descriptor.h"
#include "platform/net_adapters.h"

namespace harbix::tools {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

std::int64_t system_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::uint32_t address(const std::string& text, const char* what) {
  auto a = app::Ipv4::parse(text);
  if (!a) throw DhcpConfigError(std::string(what) + ": \"" + text + "\" is not an IPv4 address");
  return a->value;
}

std::string dotted(std::uint32_t value) { return app::Ipv4{value}.text(); }

void open_socket(udp::socket& sock, boost::system::error_code& ec) {
  sock.open(udp::v4(), ec);
  // Not in programs started later, which would hold port 67 after a stop.
  if (!ec) platform::keep_from_children(static_cast<int>(sock.native_handle()));
#ifdef _WIN32
    // There address reuse would let a second program bind the same port beside us; the bind
    // asks for the port for this socket alone instead.
#else
  if (!ec) sock.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  if (!ec) sock.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) {
    boost::system::error_code ignored;
    sock.close(ignored);
  }
}

}  // namespace

ClientArch client_arch(const DhcpOptions& options) {
  auto it = options.find(93);
  if (it == options.end() || it->second.front().size() < 2) return ClientArch::unknown;
  const auto& v = it->second.front();
  const int type = static_cast<std::uint8_t>(v[0]) << 8 | static_cast<std::uint8_t>(v[1]);
  switch (type) {
    case 0: return ClientArch::bios;
    case 7:
    case 9: return ClientArch::uefi_x64;
    case 11: return ClientArch::uefi_arm64;
    default: return ClientArch::unknown;
  }
}

std::string mac_text(const HwAddr& mac) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i) out += ':';
    out += digits[mac[i] >> 4];
    out += digits[mac[i] & 15];
  }
  return out;
}

FixedAddresses parse_fixed_addresses(std::string_view text) {
  FixedAddresses r;
  std::set<std::string> taken;
  int number = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(at, end - at));
    at = end + 1;
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string mac, ip, extra;
    if (!(words >> mac)) continue;
    auto bad = [&](const std::string& why) {
      r.error = "第" + std::to_string(number) + "行: " + why;
      r.addresses.clear();
      return r;
    };
    if (!(words >> ip) || (words >> extra)) return bad("应为 \"MAC地址 IP地址\"");
    HwAddr hw{};
    std::size_t parts = 0;
    for (std::size_t i = 0; i < mac.size();) {
      if (parts == 6 || i + 2 > mac.size() || !std::isxdigit(static_cast<unsigned char>(mac[i])) ||
          !std::isxdigit(static_cast<unsigned char>(mac[i + 1])))
        return bad("无效的MAC地址 " + mac);
      hw[parts++] = static_cast<std::uint8_t>(std::stoi(mac.substr(i, 2), nullptr, 16));
      i += 2;
      if (i < mac.size()) {
        if (mac[i] != ':' && mac[i] != '-') return bad("无效的MAC地址 " + mac);
        ++i;
        if (i == mac.size()) return bad("无效的MAC地址 " + mac);
      }
    }
    if (parts != 6) return bad("无效的MAC地址 " + mac);
    const auto a = app::Ipv4::parse(ip);
    if (!a) return bad("无效的IP地址 " + ip);
    if (r.addresses.count(hw)) return bad("MAC地址重复 " + mac);
    if (!taken.insert(a->text()).second) return bad("IP地址重复 " + ip);
    r.addresses[hw] = a->text();
  }
  return r;
}

DHCPD::DHCPD(Clock now) : now_(now ? std::move(now) : Clock(system_seconds)), sock(io_) {
  // Created with the object, bound only at start. A system that refuses the socket now is
  // asked again at start, which then reports its error.
  boost::system::error_code ec;
  open_socket(sock, ec);
}

DHCPD::~DHCPD() { stop_dhcpd(); }

void DHCPD::report_to(app::Post post, std::function<void(const std::string&)> on_failed) {
  post_ = std::move(post);
  on_failed_ = std::move(on_failed);
}

void DHCPD::prepare() {
  Active a;
  a.server = address(ip, "server address");
  a.from = address(offer_from, "first pool address");
  a.to = address(offer_to, "end of the pool");
  a.mask = address(subnet_mask, "subnet mask");
  a.router = address(router, "router");
  for (const auto& d : dns_server)
    if (!d.empty()) a.dns.push_back(address(d, "DNS server"));
  if (a.dns.size() > 63) throw DhcpConfigError("too many DNS servers");
  // siaddr is the PXE server; with the field left empty (PXE off, as usual) it stays 0.0.0.0.
  if (!file_server.empty()) a.file_server = address(file_server, "PXE server");
  if (file_server.size() > 255 || file_name.size() > 254 || bios_file_name.size() > 254 ||
      arm64_file_name.size() > 254)
    throw DhcpConfigError("PXE server or boot file name too long");
  a.file_server_text = file_server;
  a.file_name = file_name;
  a.bios_file_name = bios_file_name;
  a.arm64_file_name = arm64_file_name;
  if (lease_time < 60 || lease_time > 0xFFFFFFF) throw DhcpConfigError("the lease time must be 60 seconds or more");
  a.lease_time = lease_time;
  for (const auto& [mac, text] : fixed) {
    const auto fixed_address = address(text, "fixed address");
    if (!a.reserved.insert(fixed_address).second) throw DhcpConfigError("fixed address " + text + " given twice");
    a.fixed[mac] = fixed_address;
  }
  if (offer_hold < 1) throw DhcpConfigError("the hold of an offered address must be a second or more");
  active_ = std::move(a);
  forget_outside_pool();
}

void DHCPD::start_dhcpd() {
  if (listener_.joinable()) {
    if (dhcpd) return;  // running
    listener_.join();   // ended on its own after a failure
  }
  prepare();
  dhcpd = true;
  if (!sock.is_open()) {
    boost::system::error_code ec;
    open_socket(sock, ec);
    if (ec) throw boost::system::system_error(ec);
  }
  try {
    platform::bind_broadcast_listener(sock.native_handle(), ip, port);
  } catch (...) {
    // A socket that failed to bind may hold half of its settings (the adapter): start afresh.
    boost::system::error_code ignored;
    sock.close(ignored);
    throw;
  }
  io_.restart();
  receive();
  // The listener thread runs every receive handler until stop_dhcpd closes the socket.
  listener_ = std::thread([this] { listen(); });
}

void DHCPD::stop_dhcpd() {
  dhcpd = false;
  // The listener leaves its loop after the handler under way, if any; with no thread in the
  // loop any more the socket is closed here, which cancels the pending receive (its handler
  // runs, and returns at once, when a later start runs the loop again).
  io_.stop();
  if (listener_.joinable()) listener_.join();
  boost::system::error_code ignored;
  sock.close(ignored);
}

void DHCPD::listen() {
  try {
    io_.run();
  } catch (const std::exception& e) {
    failed(e.what());
  }
}

void DHCPD::receive() {
  sock.async_receive_from(asio::buffer(buffer_), sender_, [this](const boost::system::error_code& ec, std::size_t n) {
    if (ec == asio::error::operation_aborted || !dhcpd) return;
    if (ec) {
      failed(ec.message());
      return;
    }
    try {
      const std::string source = sender_.address().to_string();
      if (auto reply = handle(std::string_view(buffer_.data(), n), source)) {
        boost::system::error_code send_error;
        sock.send_to(asio::buffer(*reply), udp::endpoint(asio::ip::make_address_v4(broadcast), dhcp::client_port), 0,
                     send_error);
        if (send_error) app::logger("dhcp")->error("DHCP reply not sent: {}", send_error.message());
      }
    } catch (const OutOfLeasesError& e) {
      // This client gets no reply, the next one is served. A flood of new hardware addresses
      // against a full pool says so once, not once per datagram.
      if (!std::exchange(out_of_leases_logged_, true)) app::logger("dhcp")->error("{}", e.what());
    } catch (const std::exception& e) {
      // A reply that cannot be built: this client gets none, the next one is served.
      app::logger("dhcp")->error("{}", e.what());
    }
    receive();
  });
}

void DHCPD::failed(const std::string& error) {
  app::logger("dhcp")->error("DHCP server stopped: {}", error);
  dhcpd = false;
  boost::system::error_code ignored;
  sock.close(ignored);
  // From the listener thread to the window's thread.
  if (post_ && on_failed_) post_([on_failed = on_failed_, error] { on_failed(error); });
}

std::vector<LeaseRow> DHCPD::lease_rows() const {
  std::lock_guard lock(leases_mutex_);
  std::vector<LeaseRow> rows;
  for (const auto& [mac, lease] : leases) {
    LeaseRow row{mac, lease.ip, "", lease.expire, lease.bound, active_.fixed.count(mac) > 0};
    if (auto name = lease.options.find(12); name != lease.options.end()) row.host_name = name->second.front();
    rows.push_back(std::move(row));
  }
  return rows;
}

void DHCPD::release(const HwAddr& mac) {
  std::lock_guard lock(leases_mutex_);
  leases.erase(mac);
}

std::optional<std::string> DHCPD::handle(std::string_view datagram, std::string_view source) {
  const auto mac = client_hwaddr(datagram);
  if (!mac) return std::nullopt;
  auto options = tlv_parse(datagram.size() > dhcp::header_size ? datagram.substr(dhcp::header_size) : "");
  const auto type = options.find(53);
  if (type == options.end() || type->second.front().empty()) return std::nullopt;
  std::lock_guard lock(leases_mutex_);
  request_options_ = &options;
  struct Forget {
    const DhcpOptions*& options;
    ~Forget() { options = nullptr; }
  } forget{request_options_};
  // Every message reaching here has at least 240 bytes, for the options begin there.
  std::optional<std::string> reply;
  switch (static_cast<std::uint8_t>(type->second.front()[0])) {
    case dhcp::discover:
      reply = dhcp_offer(datagram);
      break;
    case dhcp::request:
      reply = answer_request(datagram, source, options);
      break;
    default:
      // Declines, releases and informs are not answered.
      break;
  }
  if (auto known = leases.find(*mac); known != leases.end()) known->second.options = std::move(options);
  return reply;
}

std::optional<std::string> DHCPD::answer_request(std::string_view datagram, std::string_view source,
                                                 const DhcpOptions& options) {
  const auto mac = *client_hwaddr(datagram);
  const auto known = leases.find(mac);
  if (auto id = options.find(54); id != options.end()) {
    if (id->second.front() != be32(active_.server)) {
      // The client took another server's offer: the address held for it here is free again.
      if (known != leases.end() && !known->second.bound) leases.erase(known);
      return std::nullopt;
    }
  }
  const std::uint32_t ciaddr = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(datagram[12])) << 24) |
                               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(datagram[13])) << 16) |
                               (static_cast<std::uint32_t>(static_cast<std::uint8_t>(datagram[14])) << 8) |
                               static_cast<std::uint8_t>(datagram[15]);
  if (ciaddr != 0) {
    // Renewing or rebinding: only the address this client holds from us, and only to it.
    if (known == leases.end() || known->second.ip != dotted(ciaddr)) return std::nullopt;
    return dhcp_ack(datagram);
  }
  // A client without an address (selecting, rebooting); requests from a configured address
  // that do not say which one it holds are not answered.
  if (source != "0.0.0.0") return std::nullopt;
  return dhcp_ack(datagram);
}

std::string DHCPD::dhcp_offer(std::string_view message) {
  auto [mac, header] = craft_header(message, dhcp::offer);
  return header + craft_options(dhcp::offer, mac);
}

std::string DHCPD::dhcp_ack(std::string_view message) {
  auto [mac, header] = craft_header(message, dhcp::ack);
  return header + craft_options(dhcp::ack, mac);
}

std::pair<HwAddr, std::string> DHCPD::craft_header(std::string_view message, std::uint8_t message_type) {
  const auto mac = client_hwaddr(message);
  if (!mac || message.size() < 44) throw std::invalid_argument("DHCP message too short for a reply");
  const auto now = now_();
  auto record = leases.find(*mac);
  if (auto fixed_address = active_.fixed.find(*mac); fixed_address != active_.fixed.end()) {
    // Its own address, whatever the record held; a record of another machine that held it
    // (from before the address was fixed) goes.
    const std::string chosen = dotted(fixed_address->second);
    std::erase_if(leases, [&](const auto& entry) { return entry.first != *mac && entry.second.ip == chosen; });
    record = leases.find(*mac);
    if (record == leases.end())
      record = leases.emplace(*mac, Lease{chosen, 0, false, {}}).first;
    else
      record->second.ip = chosen;
  }
  if (record != leases.end()) {
    std::cout << "ack_ip:" << record->second.ip << std::endl;
  } else {
    // Throws before any record exists when the pool is full: a client turned away leaves none.
    const std::string chosen = next_ip();
    // An expired address going to another client is no longer the old client's.
    std::erase_if(leases, [&](const auto& entry) { return entry.second.ip == chosen; });
    record = leases.emplace(*mac, Lease{chosen, 0, false, {}}).first;
    std::cout << "offer_ip:" << chosen << std::endl;
  }
  auto& lease = record->second;
  if (message_type == dhcp::ack) {
    // The lease term starts with the acknowledgement, every time it is acknowledged again.
    lease.bound = true;
    lease.expire = now + active_.lease_time;
  } else if (!lease.bound || lease.expire <= now) {
    // Only offered: held for the request that should follow, then free for others again.
    lease.bound = false;
    lease.expire = std::max(lease.expire, now + offer_hold);
  }
  return {*mac, reply_header(message, app::Ipv4::parse(lease.ip)->value, active_.file_server)};
}

std::string DHCPD::craft_options(std::uint8_t message_type, const HwAddr& client) {
  std::string out;
  out += tlv_encode(53, std::string(1, static_cast<char>(message_type)));
  out += tlv_encode(54, be32(active_.server));
  out += tlv_encode(1, be32(active_.mask));
  out += tlv_encode(3, be32(active_.router));
  if (!active_.dns.empty()) {
    std::string servers;
    for (auto d : active_.dns) servers += be32(d);
    out += tlv_encode(6, servers);
  }
  out += tlv_encode(51, be32(static_cast<std::uint32_t>(active_.lease_time)));
  if (pxe) {
    // The boot file for the client's architecture, from the message being answered or, for a
    // message built without one, the client's last.
    const DhcpOptions* options = request_options_;
    if (!options)
      if (auto known = leases.find(client); known != leases.end()) options = &known->second.options;
    const ClientArch arch = options ? client_arch(*options) : ClientArch::unknown;
    const std::string& file = arch == ClientArch::bios         ? active_.bios_file_name
                              : arch == ClientArch::uefi_arm64 ? active_.arm64_file_name
                                                               : active_.file_name;
    out += tlv_encode(66, active_.file_server_text);
    out += tlv_encode(67, file + std::string(1, '\0'));
  }
  out.push_back(static_cast<char>(255));
  return out;
}

std::string DHCPD::next_ip() {
  const auto now = now_();
  std::set<std::uint32_t> taken;
  for (const auto& [mac, lease] : leases)
    if (lease.expire > now)
      if (auto a = app::Ipv4::parse(lease.ip)) taken.insert(a->value);
  for (std::uint64_t n = active_.from; n < active_.to; ++n) {
    if (n % 256 == 0 || taken.count(static_cast<std::uint32_t>(n)) || active_.reserved.count(static_cast<std::uint32_t>(n)))
      continue;
    out_of_leases_logged_ = false;
    return dotted(static_cast<std::uint32_t>(n));
  }
  throw OutOfLeasesError();
}

void DHCPD::forget_outside_pool() {
  // A pool changed between runs: records of addresses it no longer has would only take room.
  std::lock_guard lock(leases_mutex_);
  std::erase_if(leases, [this](const auto& entry) {
    const auto a = app::Ipv4::parse(entry.second.ip);
    if (auto f = active_.fixed.find(entry.first); f != active_.fixed.end()) return !a || a->value != f->second;
    // Another machine's hold on an address that is fixed now goes too.
    return !a || a->value < active_.from || a->value >= active_.to || a->value % 256 == 0 ||
           active_.reserved.count(a->value) > 0;
  });
}

}  // namespace harbix::tools

#include "tools/dhcpd.h"

#include <algorithm>
#include <chrono>
#include <iostream>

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

}  // namespace

DHCPD::DHCPD(Clock now) : now_(now ? std::move(now) : Clock(system_seconds)), sock(io_) {
  // Created with the object, bound only at start. A system that refuses the socket now is
  // asked again at start, which then reports its error.
  boost::system::error_code ec;
  sock.open(udp::v4(), ec);
  // Not in programs started later, which would hold port 67 after a stop.
  if (!ec) platform::keep_from_children(static_cast<int>(sock.native_handle()));
  if (!ec) sock.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) sock.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) sock.close(ec);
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
  if (file_server.size() > 255 || file_name.size() > 254)
    throw DhcpConfigError("PXE server or boot file name too long");
  a.file_server_text = file_server;
  a.file_name = file_name;
  active_ = std::move(a);
}

void DHCPD::start_dhcpd() {
  if (listener_.joinable()) {
    if (dhcpd) return;  // running
    listener_.join();   // ended on its own after a failure
  }
  prepare();
  dhcpd = true;
  if (!sock.is_open()) {
    sock.open(udp::v4());
    platform::keep_from_children(static_cast<int>(sock.native_handle()));
    sock.set_option(asio::socket_base::reuse_address(true));
    sock.set_option(asio::socket_base::broadcast(true));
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
    } catch (const std::exception& e) {
      // Out of addresses (or a reply that cannot be built): this client gets no reply, the
      // next one is served.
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

std::optional<std::string> DHCPD::handle(std::string_view datagram, std::string_view source) {
  const auto mac = client_hwaddr(datagram);
  if (!mac) return std::nullopt;
  auto& lease = leases[*mac];
  lease.options = tlv_parse(datagram.size() > dhcp::header_size ? datagram.substr(dhcp::header_size) : "");
  const auto type = lease.options.find(53);
  if (type == lease.options.end() || type->second.front().empty()) return std::nullopt;
  // Every message reaching here has at least 240 bytes, for the options begin there.
  switch (static_cast<std::uint8_t>(type->second.front()[0])) {
    case dhcp::discover:
      return dhcp_offer(datagram);
    case dhcp::request:
      // Only a client without an address is answered; renewals, rebinds, declines, releases
      // and informs are not.
      if (source == "0.0.0.0") return dhcp_ack(datagram);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string DHCPD::dhcp_offer(std::string_view message) {
  auto [mac, header] = craft_header(message);
  return header + craft_options(dhcp::offer, mac);
}

std::string DHCPD::dhcp_ack(std::string_view message) {
  auto [mac, header] = craft_header(message);
  return header + craft_options(dhcp::ack, mac);
}

std::pair<HwAddr, std::string> DHCPD::craft_header(std::string_view message) {
  const auto mac = client_hwaddr(message);
  if (!mac || message.size() < 44) throw std::invalid_argument("DHCP message too short for a reply");
  auto& lease = leases[*mac];
  const auto now = now_();
  if (!lease.ip.empty()) {
    // Handed to its client again: the lease runs a full term from now, so that the address
    // stays this client's while it keeps coming back.
    lease.expire = now + dhcp::lease_seconds;
    std::cout << "ack_ip:" << lease.ip << std::endl;
  } else {
    const std::string chosen = next_ip();
    // An expired address going to another client is no longer the old client's.
    for (auto& [other, record] : leases) {
      if (record.ip == chosen) {
        record.ip.clear();
        record.expire = 0;
      }
    }
    lease.ip = chosen;
    lease.expire = now + dhcp::lease_seconds;
    std::cout << "offer_ip:" << chosen << std::endl;
  }
  return {*mac, reply_header(message, app::Ipv4::parse(lease.ip)->value, active_.file_server)};
}

std::string DHCPD::craft_options(std::uint8_t message_type, const HwAddr&) {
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
  out += tlv_encode(51, be32(dhcp::lease_seconds));
  if (pxe) {
    out += tlv_encode(66, active_.file_server_text);
    out += tlv_encode(67, active_.file_name + std::string(1, '\0'));
  }
  out.push_back(static_cast<char>(255));
  return out;
}

std::string DHCPD::next_ip() {
  const auto now = now_();
  std::vector<std::string> taken;
  for (const auto& [mac, lease] : leases)
    if (!lease.ip.empty() && lease.expire > now) taken.push_back(lease.ip);
  for (std::uint64_t n = active_.from; n < active_.to; ++n) {
    if (n % 256 == 0) continue;
    const std::string candidate = dotted(static_cast<std::uint32_t>(n));
    if (std::find(taken.begin(), taken.end(), candidate) != taken.end()) continue;
    return candidate;
  }
  throw OutOfLeasesError();
}

}  // namespace harbix::tools

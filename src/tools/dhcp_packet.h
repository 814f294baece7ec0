#pragma once
// The DHCP wire format as the server speaks it: option lists (tag, length, value) and the
// fixed reply header. Pure functions over bytes; they never trust a length field they read.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::tools {

// Tag -> every value it carried, in the order the message gave them (raw bytes).
using DhcpOptions = std::map<std::uint8_t, std::vector<std::string>>;

// A client's hardware address: the first 6 bytes of chaddr.
using HwAddr = std::array<std::uint8_t, 6>;

namespace dhcp {
inline constexpr std::size_t header_size = 240;  // fixed fields and the magic cookie
inline constexpr std::size_t max_datagram = 1024;
inline constexpr std::uint8_t discover = 1, offer = 2, request = 3, ack = 5;
inline constexpr std::uint32_t lease_seconds = 86400;
inline constexpr std::uint16_t client_port = 68;
}  // namespace dhcp

// Tag byte, length byte, value. Throws std::length_error for a value over 255 bytes.
std::string tlv_encode(std::uint8_t tag, std::string_view value);

// Walks an options block: tag 0 is one pad byte, tag 255 ends the walk, any other tag takes a
// length byte and that many bytes. A truncated last option keeps the bytes that are there; a
// tag without even its length byte is dropped.
DhcpOptions tlv_parse(std::string_view raw);

// The hardware address of a client message; none when the message is too short to hold one.
std::optional<HwAddr> client_hwaddr(std::string_view message);

// The 240-byte reply header for `message` (at least 44 bytes long): op 2, Ethernet, xid and
// the 16 bytes of chaddr copied, yiaddr and siaddr as given (host order), the magic cookie.
std::string reply_header(std::string_view message, std::uint32_t yiaddr, std::uint32_t siaddr);

// A 32-bit value in network byte order, as option values and header fields carry it.
std::string be32(std::uint32_t value);

}  // namespace harbix::tools

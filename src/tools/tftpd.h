#pragma once
// The TFTP server beside the DHCP tool, so that one tool boots a machine over PXE: read
// requests only (RFC 1350), with the block size, timeout and transfer size options (RFCs
// 2347-2349), every file from below one folder. One thread runs the listener and all the
// transfers; each transfer has a socket of its own (its transfer ID), retransmits on its
// timeout and gives up after a few tries.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/delivery.h"

namespace harbix::tools {

namespace tftp {
inline constexpr std::uint16_t rrq = 1, wrq = 2, data = 3, ack = 4, error = 5, oack = 6;
inline constexpr std::uint16_t not_defined = 0, file_not_found = 1, access_violation = 2, illegal_operation = 4;
inline constexpr std::size_t default_block = 512, max_block = 65464, min_block = 8;
inline constexpr int default_timeout = 1, max_tries = 5;
// netascii is converted in memory; larger files are refused in that mode.
inline constexpr std::uintmax_t max_netascii = 16u << 20;
}  // namespace tftp

// A read or write request: the file, the mode (lower case) and the options in their order
// (names lower case), or none when the packet is not a well-formed request.
struct TftpRequest {
  std::uint16_t opcode = 0;
  std::string file, mode;
  std::vector<std::pair<std::string, std::string>> options;
};
std::optional<TftpRequest> parse_tftp_request(std::string_view packet);

// The file `name` names below `root`, or none: an absolute name, a drive, a ".." part, a NUL,
// or a link that leads out of the folder. Backslashes count as separators, as Windows
// clients send them.
std::optional<std::filesystem::path> confine_path(const std::filesystem::path& root, std::string_view name);

// What the server takes of a request's options for a file of `size` bytes: the block size
// (8..65464, a larger wish gets the largest), the timeout (1..255 s), the transfer size; and
// the option part of the OACK, empty when nothing was taken (then no OACK is sent).
struct TftpTerms {
  std::size_t block = tftp::default_block;
  int timeout = tftp::default_timeout;
  std::string oack;
};
TftpTerms negotiate(const std::vector<std::pair<std::string, std::string>>& options, std::uintmax_t size);

// netascii: every LF as CR LF, every lone CR as CR NUL.
std::string to_netascii(std::string_view bytes);

std::string tftp_error_packet(std::uint16_t code, std::string_view text);

class Tftpd {
 public:
  Tftpd();
  ~Tftpd();
  Tftpd(const Tftpd&) = delete;
  Tftpd& operator=(const Tftpd&) = delete;

  // Serves the files below `root` on `address`:`port` (0: a free port, see port()). Throws
  // std::system_error with the system's text, or std::runtime_error for a missing folder;
  // then nothing runs. A running server is stopped first.
  void start(const std::string& address, std::uint16_t port, const std::filesystem::path& root);
  // Ends every transfer and the thread; returns once it is gone.
  void stop();
  bool running() const { return running_.load(); }
  std::uint16_t port() const { return port_.load(); }
  const std::filesystem::path& root() const { return root_; }

  // What happened, one line per transfer ("发送 FILE 到 ADDRESS" when it ended, or why it was
  // refused or given up), posted to the window's thread.
  void report_to(app::Post post, std::function<void(const std::string& line)> on_line);
  std::size_t sent() const { return sent_.load(); }        // transfers completed
  std::size_t refused() const { return refused_.load(); }  // requests answered with an error

 private:
  struct Impl;
  void say(const std::string& line);

  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<std::uint16_t> port_{0};
  std::atomic<std::size_t> sent_{0}, refused_{0};
  std::filesystem::path root_;
  std::mutex report_mutex_;
  app::Post post_;
  std::function<void(const std::string&)> on_line_;
};

}  // namespace harbix::tools

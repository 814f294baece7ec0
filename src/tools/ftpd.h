#pragma once
// The FTP tool's server holder: the settings the panel fills in, and the server they start.
// The GUI thread writes the fields and calls stop_ftpd; start_ftpd runs on a background
// thread of its own for as long as the server serves.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/ftp_server.h"

namespace harbix::tools {

class FTPD {
 public:
  bool anonymous = true;
  std::string user;
  std::string password;
  std::string dir;  // UTF-8
  std::string port = "21";

  // Builds a server from the fields (one user with every permission, GBK names, all
  // interfaces, 256 connections and 5 per address) and runs its loop; returns when the loop
  // ends. Throws FtpError when the server cannot start (a bad port, a port in use, no folder).
  void start_ftpd();
  // Any thread: the running server stops accepting; sessions already open go on.
  void stop_ftpd();
  // The server being served, if any (tests).
  std::shared_ptr<FtpServer> server() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<FtpServer> server_;
  bool stop_pending_ = false;  // a stop came while a start was still building its server
};

// The port text of the panel as a number; throws FtpError when it is not one.
std::uint16_t ftp_port_number(const std::string& text);

// The IPv4 addresses this machine's host name resolves to, in the resolver's order and
// without repeats. Throws FtpError with the resolver's text when the look-up fails.
std::vector<std::string> host_ipv4_addresses();

}  // namespace harbix::tools

#pragma once
// A small FTP server on Boost.Asio: a table of users, each with a home folder and the
// permission letters it grants, a control-connection encoding, limits on connections in all
// and per client address, passive, extended passive and active data connections.
// One thread runs serve(), which serves every session; close() may come from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/ftp_text.h"

namespace harbix::tools {

// Every permission letter: e change folder, l list, r retrieve, a append, d delete,
// f rename, m make folder, w store, M change file mode.
inline constexpr std::string_view kAllFtpPerms = "elradfmwM";

struct FtpUser {
  std::string name;  // not used for the anonymous user, who logs in as "anonymous" or "ftp"
  std::string password;
  bool anonymous = false;
  std::filesystem::path home;  // must be an existing folder
  std::string perms;           // letters of kAllFtpPerms
};

struct FtpOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 21;  // 0: any free port (see FtpServer::port)
  FtpEncoding encoding = FtpEncoding::gbk;
  std::size_t max_connections = 256;
  std::size_t max_per_address = 5;
  std::chrono::seconds idle_timeout{300};
  std::chrono::seconds data_timeout{30};  // for a data connection to open
  // A data connection that moves no byte for this long is closed and its transfer aborted.
  std::chrono::milliseconds data_idle_timeout{std::chrono::seconds(300)};
  // The wait before the answer to a wrong password; the fifth on one connection closes it.
  std::chrono::milliseconds login_failure_delay{std::chrono::seconds(1)};
};

// Failures to set the server up; the text is the system's where the system refused.
class FtpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FtpServer {
 public:
  // Checks the users and starts listening; throws FtpError when it cannot.
  FtpServer(std::vector<FtpUser> users, FtpOptions options);
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  std::uint16_t port() const;
  // The serving loop: returns once closed and the last open session has ended.
  void serve();
  // Any thread: stops accepting connections. Sessions already open go on to their end.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace harbix::tools

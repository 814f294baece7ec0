#include "tools/ftpd.h"

#include <algorithm>
#include <charconv>

#include <boost/asio.hpp>

#include "app/text.h"
#include "tools/ftp_path.h"

namespace harbix::tools {

std::uint16_t ftp_port_number(const std::string& text) {
  auto digits = app::trim(text);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 65535)
    throw FtpError("端口不是0到65535之间的数字: " + text);
  return static_cast<std::uint16_t>(value);
}

void FTPD::start_ftpd() {
  FtpUser account;
  account.anonymous = anonymous;
  account.name = user;
  account.password = password;
  account.home = path_from_utf8(dir);
  account.perms = std::string(kAllFtpPerms);
  FtpOptions options;
  options.address = "0.0.0.0";
  options.encoding = FtpEncoding::gbk;
  options.max_connections = 256;
  options.max_per_address = 5;
  std::shared_ptr<FtpServer> server;
  try {
    options.port = ftp_port_number(port);
    server = std::make_shared<FtpServer>(std::vector<FtpUser>{std::move(account)}, options);
  } catch (...) {
    // A stop that came for this start has nothing left to stop; it must not hit the next one.
    std::lock_guard lock(mutex_);
    stop_pending_ = false;
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    server_ = server;
    if (std::exchange(stop_pending_, false)) server->close();
  }
  server->serve();
  std::lock_guard lock(mutex_);
  if (server_ == server) server_.reset();
}

void FTPD::stop_ftpd() {
  std::lock_guard lock(mutex_);
  if (server_) {
    server_->close();
    server_.reset();
  } else {
    stop_pending_ = true;
  }
}

std::shared_ptr<FtpServer> FTPD::server() const {
  std::lock_guard lock(mutex_);
  return server_;
}

std::vector<std::string> host_ipv4_addresses() {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  std::vector<std::string> out;
  try {
    for (const auto& entry : resolver.resolve(asio::ip::tcp::v4(), asio::ip::host_name(), "")) {
      auto text = entry.endpoint().address().to_string();
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    }
  } catch (const boost::system::system_error& e) {
    throw FtpError(e.code().message());
  }
  return out;
}

}  // namespace harbix::tools

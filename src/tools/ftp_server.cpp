#include "tools/ftp_server.h"

#include <atomic>
#include <system_error>

#include "app/logging.h"
#include "platform/descriptor.h"
#include "platform/links.h"
#include "tools/ftp_session.h"

namespace harbix::tools {

namespace fs = std::filesystem;
using detail::asio::ip::tcp;
namespace asio = detail::asio;

struct FtpServer::State {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::shared_ptr<detail::ServerShared> shared = std::make_shared<detail::ServerShared>();
  std::uint16_t port = 0;

  void accept_next();
  void admit(tcp::socket socket);
};

namespace {

auto log() { return app::logger("ftpd"); }

// Tells a client that is over a limit why, then hangs up; the socket lives until the write ends.
void refuse(tcp::socket socket, const char* text) {
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  auto message = std::make_shared<std::string>(text);
  asio::async_write(*held, asio::buffer(*message), [held, message](boost::system::error_code, std::size_t) {
    boost::system::error_code ec;
    held->shutdown(tcp::socket::shutdown_both, ec);
    held->close(ec);
  });
}

detail::HomeUser checked(FtpUser user) {
  for (char letter : user.perms)
    if (kAllFtpPerms.find(letter) == std::string_view::npos)
      throw FtpError(std::string("unknown permission letter '") + letter + "'");
  if (!user.anonymous && user.name.empty()) throw FtpError("the account has no user name");
  std::error_code ec;
  if (!fs::exists(user.home, ec))
    throw FtpError((ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message());
  // In the form the links met later are resolved to, so that the two compare.
  auto home = platform::final_path(user.home);
  if (!home) throw FtpError("the folder cannot be opened");
  if (!fs::is_directory(*home, ec)) throw FtpError("not a folder");
  return detail::HomeUser{std::move(user), std::move(*home)};
}

}  // namespace

FtpServer::FtpServer(std::vector<FtpUser> users, FtpOptions options) : state_(std::make_shared<State>()) {
  if (users.empty()) throw FtpError("no user to log in");
  for (auto& user : users) state_->shared->users.push_back(checked(std::move(user)));
  state_->shared->options = options;
  try {
    tcp::endpoint at(asio::ip::make_address(options.address), options.port);
    state_->acceptor.open(at.protocol());
    // Programs started later (a ping window, the web engine's helpers) must not keep the port
    // listening after a stop, nor a client's connection open after it was closed.
    platform::keep_from_children(static_cast<int>(state_->acceptor.native_handle()));
#ifndef _WIN32
    // A restart may find the previous run's connections in TIME_WAIT. (On Windows the same
    // option would let a second server take a port that is in use.)
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
#endif
    state_->acceptor.bind(at);
    state_->acceptor.listen(asio::socket_base::max_listen_connections);
    state_->port = state_->acceptor.local_endpoint().port();
  } catch (const boost::system::system_error& e) {
    throw FtpError(e.code().message());
  }
}

FtpServer::~FtpServer() = default;

std::uint16_t FtpServer::port() const { return state_->port; }

void FtpServer::serve() {
  state_->accept_next();
  for (;;) {
    try {
      state_->io.run();
      return;
    } catch (const std::exception& e) {
      // Sessions catch their own failures; one that still got here ends with its handler,
      // and the loop goes on serving everyone else.
      log()->error("FTP session failed: {}", e.what());
    }
  }
}

void FtpServer::close() {
  asio::post(state_->io, [state = state_] {
    boost::system::error_code ec;
    state->acceptor.close(ec);
  });
}

void FtpServer::State::accept_next() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like pass; the listener stays.
      log()->error("FTP accept failed: {}", ec.message());
      auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(100));
      timer->async_wait([this, timer](boost::system::error_code) { accept_next(); });
      return;
    }
    platform::keep_from_children(static_cast<int>(socket.native_handle()));
    admit(std::move(socket));
    accept_next();
  });
}

void FtpServer::State::admit(tcp::socket socket) {
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec).address();
  if (ec) return;
  const auto& o = shared->options;
  if (shared->total >= o.max_connections) return refuse(std::move(socket), "421 Too many users, try later.\r\n");
  auto it = shared->per_address.find(peer);
  if (it != shared->per_address.end() && it->second >= o.max_per_address)
    return refuse(std::move(socket), "421 Too many connections from your address.\r\n");
  socket.set_option(tcp::no_delay(true), ec);
  std::make_shared<detail::Session>(std::move(socket), shared)->start();
}

}  // namespace harbix::tools

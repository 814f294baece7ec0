#pragma once
// One FTP control connection and its data connections, inside the server (not a public
// header). Everything here runs on the server's one serving thread; handlers keep the
// session alive through shared_from_this() while they are pending.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "platform/file.h"
#include "tools/ftp_command.h"
#include "tools/ftp_server.h"

namespace harbix::tools::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct HomeUser {
  FtpUser user;
  std::filesystem::path home;  // canonical
};

// What all sessions of one server share; outlives the sessions, and the server object too
// when the io_context's destruction ends the last of them.
struct ServerShared {
  std::vector<HomeUser> users;
  FtpOptions options;
  std::map<asio::ip::address, std::size_t> per_address;
  std::size_t total = 0;
};

inline std::time_t file_time(std::filesystem::file_time_type when) {
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(when)));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<ServerShared> shared);
  ~Session();
  void start();

 private:
  // control connection (ftp_session.cpp)
  void read_line();
  void on_line(std::string line);
  void run(const FtpCommand& command);
  void dispatch(const FtpCommand& command);
  void dispatch_logged_in(const FtpCommand& command);
  void reply(std::string text);
  void write_next();
  void stop();
  void arm_idle();
  void on_user(const std::string& arg);
  void on_pass(const std::string& arg);
  void on_opts(const std::string& arg);

  // names and permissions (ftp_session.cpp)
  bool allowed(char letter);
  struct Target {
    std::string vpath;
    std::filesystem::path real;
  };
  std::optional<Target> target(const std::string& arg);
  std::string wire(const std::string& utf8) const;

  // file commands (ftp_files.cpp)
  void on_cwd(const std::string& arg);
  void on_mkd(const std::string& arg);
  void on_rmd(const std::string& arg);
  void on_dele(const std::string& arg);
  void on_rnfr(const std::string& arg);
  void on_rnto(const std::string& arg);
  void on_size(const std::string& arg);
  void on_mdtm(const std::string& arg);
  void on_site(const std::string& arg);

  // data connections and transfers (ftp_transfer.cpp)
  enum class Listing { list, nlst, mlsd };
  void on_pasv(bool extended);
  void on_port(const std::optional<HostPort>& where);
  void on_list(const std::string& arg, Listing kind);
  void on_retr(const std::string& arg);
  void on_stor(const std::string& arg, bool append);
  void on_abor();
  void accept_data(std::uint64_t generation);
  void close_data();
  void begin_transfer(std::function<void()> ready);
  void end_transfer(std::string reply_text);
  void send_listing(std::uint64_t id, std::size_t from);
  void watch_progress(std::uint64_t id);
  void send_file(std::uint64_t id);
  void receive_file(std::uint64_t id);
  bool finish_store(bool whole);
  void resume_held();

  std::shared_ptr<ServerShared> shared_;
  tcp::socket control_;
  asio::ip::address peer_;
  asio::streambuf in_;
  std::deque<std::string> out_;
  bool writing_ = false;
  bool closing_ = false;  // stop once the queued replies are out
  bool stopped_ = false;
  bool paused_ = false;  // no command is read while a failed login waits for its answer
  asio::steady_timer idle_;
  asio::steady_timer login_delay_;

  std::string pending_user_;
  const HomeUser* user_ = nullptr;
  int failures_ = 0;
  FtpEncoding encoding_;
  std::string cwd_ = "/";
  std::uint64_t rest_ = 0;
  std::optional<std::filesystem::path> rename_from_;

  std::unique_ptr<tcp::acceptor> pasv_;
  std::unique_ptr<tcp::socket> data_;
  std::optional<tcp::endpoint> active_;
  std::uint64_t data_generation_ = 0;
  std::function<void()> data_waiter_;
  bool data_waiting_ = false;
  asio::steady_timer data_timer_;

  bool transfer_ = false;
  std::uint64_t transfer_id_ = 0;
  std::chrono::steady_clock::time_point data_progress_;  // the last byte moved
  asio::steady_timer progress_timer_;
  std::deque<FtpCommand> held_;
  FilePtr file_;
  std::uint64_t file_offset_ = 0;
  // A STOR that replaces a whole file writes under a temporary name beside it, renamed over
  // it once the upload is whole: a cut upload never leaves the old file shortened.
  struct PendingStore {
    std::filesystem::path temp, target;
    bool replaces = false;  // a file was there when the upload began
  };
  std::optional<PendingStore> store_;
  std::unique_ptr<platform::SocketToFile> splice_;  // while an upload can go socket to file
  std::string listing_;
  std::vector<char> buffer_;
};

}  // namespace harbix::tools::detail

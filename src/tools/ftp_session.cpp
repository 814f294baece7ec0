#include "tools/ftp_session.h"

#include <istream>

#include "app/logging.h"
#include "app/text.h"
#include "tools/ftp_path.h"

namespace harbix::tools::detail {

namespace {

// A control line longer than this is no FTP command; the connection is dropped.
constexpr std::size_t kMaxLine = 8192;
// Commands that arrive while a transfer runs wait for its end; more than this many is abuse.
constexpr std::size_t kMaxHeld = 32;
constexpr int kMaxLoginFailures = 5;

// Compares without an early exit, so the time taken says nothing about where they differ.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool is_anonymous_name(std::string_view name) {
  return app::equals_ignoring_case(name, "anonymous") || app::equals_ignoring_case(name, "ftp");
}

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<ServerShared> shared)
    : shared_(std::move(shared)),
      control_(std::move(socket)),
      in_(kMaxLine),
      idle_(control_.get_executor()),
      login_delay_(control_.get_executor()),
      encoding_(shared_->options.encoding),
      data_timer_(control_.get_executor()),
      progress_timer_(control_.get_executor()) {
  boost::system::error_code ec;
  peer_ = control_.remote_endpoint(ec).address();
  // Clients send ABOR as urgent data (Python's ftplib all of it); read it in line with the rest.
  control_.set_option(asio::socket_base::out_of_band_inline(true), ec);
  ++shared_->per_address[peer_];
  ++shared_->total;
}

Session::~Session() {
  finish_store(false);
  --shared_->total;
  auto it = shared_->per_address.find(peer_);
  if (it != shared_->per_address.end() && --it->second == 0) shared_->per_address.erase(it);
}

void Session::start() {
  reply("220 FTP server ready.");
  arm_idle();
  read_line();
}

void Session::arm_idle() {
  idle_.expires_after(shared_->options.idle_timeout);
  idle_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->stopped_) return;
    // A long transfer is not idleness: look again later.
    if (self->transfer_) return self->arm_idle();
    self->reply("421 Timeout.");
    self->closing_ = true;
  });
}

void Session::read_line() {
  asio::async_read_until(control_, in_, '\n', [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
    if (self->stopped_) return;
    if (ec) {
      if (ec == asio::error::not_found) {
        self->reply("500 Command line too long.");
        self->closing_ = true;
      } else {
        self->stop();
      }
      return;
    }
    std::string line(n, '\0');
    std::istream(&self->in_).read(line.data(), static_cast<std::streamsize>(n));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    self->on_line(std::move(line));
    if (!self->stopped_ && !self->closing_ && !self->paused_) self->read_line();
  });
}

void Session::on_line(std::string line) {
  auto command = parse_command(line);
  if (command.verb.empty()) return;
  arm_idle();
  if (transfer_ && command.verb != "ABOR" && command.verb != "QUIT" && command.verb != "NOOP" &&
      command.verb != "STAT") {
    if (held_.size() >= kMaxHeld) return stop();
    held_.push_back(std::move(command));
    return;
  }
  run(command);
}

void Session::run(const FtpCommand& command) {
  try {
    dispatch(command);
  } catch (const std::exception& e) {
    // A name the system cannot convert, a file system that fails in a way not foreseen: this
    // command fails, the session and every other one go on.
    std::string what = e.what();
    // It may quote a name the client chose: no line breaks of the client's in the log.
    for (char& c : what)
      if (static_cast<unsigned char>(c) < 0x20) c = '?';
    app::logger("ftpd")->error("FTP command {} failed: {}", command.verb.substr(0, 8), what);
    if (transfer_) return end_transfer("451 Requested action aborted: local error in processing.");
    reply("451 Requested action aborted: local error in processing.");
  }
}

void Session::reply(std::string text) {
  if (stopped_) return;
  text += "\r\n";
  out_.push_back(std::move(text));
  if (!writing_) write_next();
}

void Session::write_next() {
  if (out_.empty()) {
    writing_ = false;
    if (closing_) stop();
    return;
  }
  writing_ = true;
  asio::async_write(control_, asio::buffer(out_.front()),
                    [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                      if (self->stopped_) return;
                      if (ec) return self->stop();
                      self->out_.pop_front();
                      self->write_next();
                    });
}

void Session::stop() {
  if (stopped_) return;
  stopped_ = true;
  boost::system::error_code ec;
  control_.close(ec);
  idle_.cancel();
  login_delay_.cancel();
  data_timer_.cancel();
  progress_timer_.cancel();
  close_data();
  finish_store(false);
  file_.reset();
}

void Session::dispatch(const FtpCommand& c) {
  const auto& v = c.verb;
  if (v == "USER") return on_user(c.arg);
  if (v == "PASS") return on_pass(c.arg);
  if (v == "QUIT") {
    reply("221 Goodbye.");
    closing_ = true;
    return;
  }
  if (v == "SYST") return reply("215 UNIX Type: L8");
  if (v == "NOOP") return reply("200 NOOP ok.");
  if (v == "FEAT")
    return reply(
        "211-Features:\r\n EPRT\r\n EPSV\r\n MDTM\r\n MLST type*;size*;modify*;perm*;\r\n PASV\r\n REST STREAM\r\n"
        " SIZE\r\n TVFS\r\n211 End");
  if (v == "OPTS") return on_opts(c.arg);
  if (v == "AUTH" || v == "PBSZ" || v == "PROT") return reply("502 Not implemented: no encryption here.");
  if (!user_) return reply("530 Please log in with USER and PASS.");
  dispatch_logged_in(c);
}

void Session::dispatch_logged_in(const FtpCommand& c) {
  const auto& v = c.verb;
  // A REST offset applies to the transfer command right after it only.
  if (v != "REST" && v != "RETR" && v != "STOR") rest_ = 0;
  if (v != "RNTO" && v != "RNFR") rename_from_.reset();
  if (v == "PWD" || v == "XPWD") return reply(quoted_path_reply(257, wire(cwd_), "is the current directory."));
  if (v == "CWD" || v == "XCWD") return on_cwd(c.arg);
  if (v == "CDUP" || v == "XCUP") return on_cwd("..");
  if (v == "TYPE") {
    auto type = app::to_lower(app::trim(c.arg));
    if (type == "a" || type == "a n" || type == "i" || type == "l 8") return reply("200 Type set.");
    return reply("504 Type not supported.");
  }
  if (v == "MODE") return reply(app::equals_ignoring_case(app::trim(c.arg), "S") ? "200 Mode set." : "504 Bad mode.");
  if (v == "STRU")
    return reply(app::equals_ignoring_case(app::trim(c.arg), "F") ? "200 Structure set." : "504 Bad structure.");
  if (v == "ALLO") return reply("202 No storage allocation necessary.");
  if (v == "STAT") return reply(transfer_ ? "213 Transfer in progress." : "211 Idle.");
  if (v == "PASV") return on_pasv(false);
  if (v == "EPSV") {
    if (app::equals_ignoring_case(app::trim(c.arg), "ALL")) return reply("200 EPSV ALL ok.");
    return on_pasv(true);
  }
  if (v == "PORT") return on_port(parse_port(c.arg));
  if (v == "EPRT") return on_port(parse_eprt(c.arg));
  if (v == "LIST") return on_list(c.arg, Listing::list);
  if (v == "NLST") return on_list(c.arg, Listing::nlst);
  if (v == "MLSD") return on_list(c.arg, Listing::mlsd);
  if (v == "RETR") return on_retr(c.arg);
  if (v == "STOR") return on_stor(c.arg, false);
  if (v == "APPE") return on_stor(c.arg, true);
  if (v == "ABOR") return on_abor();
  if (v == "REST") {
    auto offset = parse_offset(c.arg);
    if (!offset) return reply("501 Bad offset.");
    rest_ = *offset;
    return reply("350 Restarting at " + std::to_string(rest_) + ". Send STOR or RETR to start the transfer.");
  }
  if (v == "DELE") return on_dele(c.arg);
  if (v == "MKD" || v == "XMKD") return on_mkd(c.arg);
  if (v == "RMD" || v == "XRMD") return on_rmd(c.arg);
  if (v == "RNFR") return on_rnfr(c.arg);
  if (v == "RNTO") return on_rnto(c.arg);
  if (v == "SIZE") return on_size(c.arg);
  if (v == "MDTM") return on_mdtm(c.arg);
  if (v == "SITE") return on_site(c.arg);
  reply("500 Unknown command.");
}

void Session::on_user(const std::string& arg) {
  if (user_) return reply("530 Already logged in.");
  pending_user_ = arg;
  reply("331 Please specify the password.");
}

void Session::on_pass(const std::string& arg) {
  if (user_) return reply("230 Already logged in.");
  if (pending_user_.empty()) return reply("503 Login with USER first.");
  const HomeUser* found = nullptr;
  for (const auto& u : shared_->users) {
    if (u.user.anonymous ? is_anonymous_name(pending_user_)
                         : pending_user_ == u.user.name && same_secret(arg, u.user.password)) {
      found = &u;
      break;
    }
  }
  pending_user_.clear();
  if (found) {
    user_ = found;
    cwd_ = "/";
    return reply("230 Login successful.");
  }
  // Neither the name nor the password is repeated anywhere: a failed login is only counted.
  // Its answer comes only after a pause, with nothing else read meanwhile, so that guessing
  // costs time; the last allowed guess ends the connection.
  ++failures_;
  paused_ = true;
  login_delay_.expires_after(shared_->options.login_failure_delay);
  login_delay_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->stopped_ || self->closing_) return;
    self->paused_ = false;
    if (self->failures_ >= kMaxLoginFailures) self->closing_ = true;
    self->reply("530 Login incorrect.");
    if (!self->closing_) self->read_line();
  });
}

void Session::on_opts(const std::string& arg) {
  auto words = app::to_lower(app::trim(arg));
  // Clients that ask for UTF-8 (FileZilla, lftp) get it for this session; the others keep the
  // server's encoding, which is what Chinese Windows clients send.
  if (words == "utf8 on" || words == "utf-8 on") {
    encoding_ = FtpEncoding::utf8;
    return reply("200 UTF8 set to on.");
  }
  if (words == "utf8 off" || words == "utf-8 off") {
    encoding_ = shared_->options.encoding;
    return reply("200 UTF8 set to off.");
  }
  if (words.rfind("mlst ", 0) == 0) return reply("200 MLST OPTS type;size;modify;perm;");
  reply("501 Option not understood.");
}

bool Session::allowed(char letter) {
  if (user_->user.perms.find(letter) != std::string::npos) return true;
  reply("550 Permission denied.");
  return false;
}

std::string Session::wire(const std::string& utf8) const { return utf8_to_wire(utf8, encoding_); }

std::optional<Session::Target> Session::target(const std::string& arg) {
  auto text = wire_to_utf8(arg, encoding_);
  if (!text) {
    reply("501 File name not valid in this encoding.");
    return std::nullopt;
  }
  auto vpath = virtual_path(cwd_, *text);
  if (!vpath) {
    reply("501 File name not allowed.");
    return std::nullopt;
  }
  auto real = resolve_in_home(user_->home, *vpath);
  if (!real) {
    reply("550 No such file or directory.");
    return std::nullopt;
  }
  return Target{*vpath, *real};
}

}  // namespace harbix::tools::detail

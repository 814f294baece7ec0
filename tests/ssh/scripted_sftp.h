#pragma once
// An SFTP version 3 server in memory behind the client's packet link, for feeding transfers
// the replies a real server rarely sends: short reads, replies to requests nobody made, files
// that change while they are read, refused writes, silence. Files are byte strings by path.
//
// Requests queue up as the client sends them and are answered in batches when the client
// looks for a reply, first to last or (with `reverse`) last to first, as a server that
// serves requests on several threads may. Links of one server may be used from several
// threads; the hooks run under the server's lock.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp_link.h"
#include "ssh/sftp_wire.h"

namespace harbix::test {

using ssh::Error;
using ssh::Waker;
namespace sftp = ssh::sftp;

class ScriptedSftp : public std::enable_shared_from_this<ScriptedSftp> {
 public:
  // One request as the hooks see it; `nth` counts requests of its type from 1.
  struct Request {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    int nth = 0;
    std::string path;
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
  };

  // Bytes a read is answered with, given what it asked for; nullopt serves it whole.
  std::function<std::optional<std::uint32_t>(const Request&)> read_len;
  // Runs before a read or an fstat is served; may change the file.
  std::function<void(const Request&, std::string& file)> before;
  // Status code for a write or a close; FX_OK (or no hook) carries it out.
  std::function<std::uint32_t(const Request&)> refuse;
  // May rewrite or replace the encoded reply (or make it empty: no reply at all).
  std::function<void(const Request&, std::string& reply)> tamper;
  bool reverse = false;

  static std::shared_ptr<ScriptedSftp> make() { return std::shared_ptr<ScriptedSftp>(new ScriptedSftp); }

  sftp::LinkOpener opener() {
    return [self = shared_from_this()]() -> std::unique_ptr<sftp::PacketLink> { return std::make_unique<Link>(self); };
  }

  void set_file(const std::string& path, std::string content) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(content);
  }
  std::optional<std::string> file(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? std::nullopt : std::optional(it->second);
  }
  static std::string status(std::uint32_t id, std::uint32_t code, const std::string& text = "") {
    return sftp::Writer(sftp::FXP_STATUS, id).u32(code).string(text).string("").finish();
  }
  static std::string data(std::uint32_t id, std::string_view bytes) {
    return sftp::Writer(sftp::FXP_DATA, id).string(bytes).finish();
  }

 private:
  ScriptedSftp() = default;

  class Link final : public sftp::PacketLink {
   public:
    explicit Link(std::shared_ptr<ScriptedSftp> server) : server_(std::move(server)) {}
    void send(std::string&& packet) override {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      requests_.feed(packet);
      while (auto p = requests_.next()) pending_.emplace_back(p->type, p->id, std::string(p->body));
    }
    std::optional<sftp::Packet> next() override {
      std::deque<Pending> batch;
      {
        std::lock_guard lock(mutex_);
        if (closed_) throw Error(Error::Kind::closed, "The channel is closed");
        if (auto p = replies_.next()) return p;
        batch.swap(pending_);
      }
      if (batch.empty()) return std::nullopt;
      std::string out = server_->serve(batch);
      std::lock_guard lock(mutex_);
      replies_.feed(out);
      return replies_.next();
    }
    void wait(Clock::time_point deadline) override {
      // Answers come when the client looks for them; a silent server leaves it to time out.
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(2)));
    }
    void set_waker(std::shared_ptr<Waker>) override {}
    void close() override {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }

   private:
    using Pending = std::tuple<std::uint8_t, std::uint32_t, std::string>;
    const std::shared_ptr<ScriptedSftp> server_;
    std::mutex mutex_;
    sftp::Framer requests_;
    sftp::Framer replies_;
    std::deque<Pending> pending_;
    bool closed_ = false;
  };

  std::string serve(std::deque<std::tuple<std::uint8_t, std::uint32_t, std::string>>& batch) {
    std::lock_guard lock(mutex_);
    std::string out;
    if (reverse) std::reverse(batch.begin(), batch.end());
    for (auto& [type, id, body] : batch) out += answer(type, id, body);
    return out;
  }

  std::string answer(std::uint8_t type, std::uint32_t id, std::string_view body) {
    Request r;
    r.type = type;
    r.id = id;
    r.nth = ++counts_[type];
    std::string reply = answer_plain(r, body);
    if (tamper && type != sftp::FXP_INIT) tamper(r, reply);
    return reply;
  }

  std::string answer_plain(Request& r, std::string_view body) {
    using namespace sftp;
    if (r.type == FXP_INIT) return Writer(FXP_VERSION, 3).finish();
    Reader in(body);
    switch (r.type) {
      case FXP_OPEN: {
        r.path = std::string(in.string());
        std::uint32_t flags = in.u32();
        if (!files_.count(r.path) && !(flags & FXF_CREAT)) return status(r.id, FX_NO_SUCH_FILE, "No such file");
        if (flags & FXF_TRUNC) files_[r.path].clear();
        std::string handle = "h" + std::to_string(++handle_seq_);
        handles_[handle] = r.path;
        return Writer(FXP_HANDLE, r.id).string(handle).finish();
      }
      case FXP_CLOSE: {
        std::string handle(in.string());
        r.path = handles_.count(handle) ? handles_[handle] : "";
        handles_.erase(handle);
        std::uint32_t code = refuse ? refuse(r) : FX_OK;
        return status(r.id, code, code == FX_OK ? "" : "refused by the script");
      }
      case FXP_FSTAT: {
        std::string& file = file_of(in.string(), r);
        if (before) before(r, file);
        Attributes a;
        a.flags = ATTR_SIZE | ATTR_PERMISSIONS;
        a.size = file.size();
        a.permissions = 0100644;
        return Writer(FXP_ATTRS, r.id).attrs(a).finish();
      }
      case FXP_STAT: {
        r.path = std::string(in.string());
        if (!files_.count(r.path)) return status(r.id, FX_NO_SUCH_FILE, "No such file");
        Attributes a;
        a.flags = ATTR_SIZE | ATTR_PERMISSIONS;
        a.size = files_[r.path].size();
        a.permissions = 0100644;
        return Writer(FXP_ATTRS, r.id).attrs(a).finish();
      }
      case FXP_READ: {
        std::string& file = file_of(in.string(), r);
        r.offset = in.u64();
        r.len = in.u32();
        if (before) before(r, file);
        if (r.offset >= file.size()) return status(r.id, FX_EOF, "End of file");
        std::uint64_t n = std::min<std::uint64_t>(r.len, file.size() - r.offset);
        if (read_len)
          if (auto cut = read_len(r)) n = std::min<std::uint64_t>(n, *cut);
        return data(r.id, std::string_view(file).substr(r.offset, n));
      }
      case FXP_WRITE: {
        std::string& file = file_of(in.string(), r);
        r.offset = in.u64();
        std::string_view bytes = in.string();
        r.len = static_cast<std::uint32_t>(bytes.size());
        std::uint32_t code = refuse ? refuse(r) : FX_OK;
        if (code != FX_OK) return status(r.id, code, "refused by the script");
        if (file.size() < r.offset + bytes.size()) file.resize(r.offset + bytes.size());
        file.replace(r.offset, bytes.size(), bytes);
        return status(r.id, FX_OK);
      }
      default:
        return status(r.id, FX_OP_UNSUPPORTED, "Operation unsupported");
    }
  }

  std::string& file_of(std::string_view handle, Request& r) {
    auto it = handles_.find(std::string(handle));
    r.path = it == handles_.end() ? "" : it->second;
    return files_[r.path];
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> handles_;
  std::map<std::uint8_t, int> counts_;
  int handle_seq_ = 0;
};

}  // namespace harbix::test

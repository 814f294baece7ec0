// Downloads and uploads against a scripted server that misbehaves: short reads, replies to
// requests nobody made, files that shrink or grow while they are read, refused writes, and
// stops in the middle. Every transfer runs under a time limit, so a hang fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "scripted_sftp.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/sftp_pipeline.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using test::random_bytes;
using test::read_file;
using test::ScriptedSftp;
using test::write_file;
using Request = ScriptedSftp::Request;

struct Outcome {
  bool hung = false;
  std::exception_ptr error;
  std::uint64_t bytes = 0;
  std::uint64_t last_done = 0, last_total = 0;
  bool progress_went_back = false;

  std::optional<Error::Kind> kind() const {
    if (!error) return std::nullopt;
    try {
      std::rethrow_exception(error);
    } catch (const Error& e) {
      return e.kind();
    } catch (...) {
      return std::nullopt;
    }
  }
  std::string what() const {
    if (!error) return "no error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

class SftpPipeline : public ::testing::Test {
 protected:
  enum class Way { get, put };

  // One transfer on a thread of its own; after 10 s the session is closed to end it, and
  // the transfer counts as hung.
  Outcome transfer(Way way, const TransferOptions& options = {},
                   const std::function<void(std::uint64_t)>& on_progress = {}) {
    Outcome out;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
      auto progress = [&](std::uint64_t d, std::uint64_t t) {
        if (d < out.last_done) out.progress_went_back = true;
        out.last_done = d;
        out.last_total = t;
        if (on_progress) on_progress(d);
      };
      try {
        out.bytes = way == Way::get ? sftp_->get("/src", local("dst"), progress, options)
                                    : sftp_->put(local("src"), "/dst", progress, options);
      } catch (...) {
        out.error = std::current_exception();
      }
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, 10s, [&] { return done; })) {
      out.hung = true;
      sftp_->close();
      cv.wait(lock, [&] { return done; });
    }
    lock.unlock();
    worker.join();
    return out;
  }
  std::string local(const std::string& name) const { return (dir_ / name).string(); }
  // The session answers plain requests after whatever went before.
  void expect_usable() {
    ASSERT_FALSE(sftp_->is_closed());
    server_->tamper = {};
    server_->read_len = {};
    server_->before = {};
    server_->refuse = {};
    EXPECT_NO_THROW(sftp_->stat("/src"));
  }

  test::TempDir dir_;
  std::shared_ptr<ScriptedSftp> server_ = ScriptedSftp::make();
  std::shared_ptr<Sftp> sftp_ = Sftp::open(server_->opener());
};

// A short read is not the end of the file: the rest is asked for again, and the copy never
// has a hole where bytes were missing.
// The window in flight, fed with the replies of a link of a given rate and round trip (one
// piece after the other, as the link delivers them), with a stall in the middle.
TEST(FlightWindowTest, FollowsWhatTheLinkMovesNotTheStalls) {
  using sftp::FlightWindow;
  using Clock = FlightWindow::Clock;
  constexpr std::uint64_t kLargest = 3u << 20;
  struct Case {
    const char* name;
    double rate;                    // bytes per second
    std::chrono::microseconds rtt;  // the shortest round trip
    std::chrono::milliseconds away; // the transfer's thread held once, mid-way
    std::uint64_t low, high;        // where the window stays once settled, per channel
  } cases[] = {
      {"fast link with a stall", 300e6, 1ms, 0ms, kLargest, kLargest},
      {"1 MB/s", 1e6, 30ms, 0ms, 130'000, 200'000},
      {"1 MB/s, held for 5 s", 1e6, 30ms, 5000ms, 130'000, 200'000},
      {"20 kB/s", 20e3, 30ms, 0ms, FlightWindow::floor, FlightWindow::floor},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FlightWindow w(kLargest);
    EXPECT_EQ(w.per_channel(1), kLargest) << "the largest until measured";
    Clock::time_point now{};
    std::uint64_t least = kLargest, most = 0;
    for (int i = 0; i < 400; ++i) {
      if (i > 100) {
        least = std::min(least, w.per_channel(1));
        most = std::max(most, w.per_channel(1));
      }
      const std::uint32_t piece = w.next_piece(256u << 10, 1);
      const auto transmit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(piece / c.rate));
      now += transmit;
      // The queue in front of the link: what was in flight before this piece (nothing for the
      // first one, which went first).
      const auto queued = i == 0 ? Clock::duration{} : std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(w.per_channel(1)) / c.rate));
      auto round_trip = c.rtt + transmit + queued;
      if (i == 200 && c.rate > 1e8) round_trip += 200ms;  // the server stalled once
      w.answered(piece, round_trip, now);
      if (i == 200 && c.away > 0ms) {
        now += c.away;
        w.away(c.away);
      }
    }
    EXPECT_GE(least, c.low);
    EXPECT_LE(most, c.high);
    EXPECT_GE(w.next_piece(256u << 10, 1), FlightWindow::smallest_piece);
  }
}

TEST_F(SftpPipeline, ShortReadsAreAskedForAgainUntilTheCopyIsWhole) {
  const std::string data = random_bytes((3 << 20) + 333, 11);
  struct Case {
    const char* name;
    std::function<std::optional<std::uint32_t>(const Request&)> cut;
    int channels = 0;
    std::uint64_t offset = 0;
  } cases[] = {
      {"half of every read", [](const Request& r) { return std::max(1u, r.len / 2); }},
      {"one byte less each time", [](const Request& r) { return std::max(1u, r.len - 1); }},
      {"never more than 1000 bytes", [](const Request&) { return 1000u; }},
      {"every third read short",
       [](const Request& r) { return r.nth % 3 == 0 ? std::optional<std::uint32_t>(777) : std::nullopt; }},
      {"half of every read, three channels", [](const Request& r) { return std::max(1u, r.len / 2); }, 3},
      {"half of every read, resumed", [](const Request& r) { return std::max(1u, r.len / 2); }, 0, 100001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", data);
    server_->read_len = c.cut;
    write_file(local("dst"), data.substr(0, c.offset) + "junk after the offset");
    TransferOptions opt;
    opt.channels = c.channels;
    opt.offset = c.offset;
    Outcome out = transfer(Way::get, opt);
    ASSERT_FALSE(out.hung);
    ASSERT_FALSE(out.error) << out.what();
    EXPECT_EQ(out.bytes, data.size() - c.offset);
    EXPECT_TRUE(read_file(local("dst")) == data);
    EXPECT_FALSE(out.progress_went_back);
    EXPECT_EQ(out.last_done, data.size());
    EXPECT_EQ(out.last_total, data.size());
  }
}

// Replies that break the protocol end the transfer with a protocol error, promptly, and the
// session goes on answering.
TEST_F(SftpPipeline, RepliesThatBreakTheProtocolEndTheTransferWithAClearError) {
  const std::string data = random_bytes(1 << 20, 12);
  struct Case {
    const char* name;
    Way way;
    std::uint8_t type;  // of the request whose reply is spoilt
    std::function<void(const Request&, std::string&)> spoil;
    const char* text;
    bool from_then_on = false;  // every later reply of that type is spoilt too
  } cases[] = {
      {"a read answered under another id", Way::get, sftp::FXP_READ,
       [](const Request& r, std::string& reply) { reply = ScriptedSftp::data(r.id + 100000, "xyz"); },
       "unknown request"},
      {"a write answered under another id", Way::put, sftp::FXP_WRITE,
       [](const Request& r, std::string& reply) { reply = ScriptedSftp::status(r.id + 100000, sftp::FX_OK); },
       "unknown request"},
      {"a read answered twice", Way::get, sftp::FXP_READ, [](const Request&, std::string& reply) { reply += reply; },
       "unknown request"},
      {"a write answered twice", Way::put, sftp::FXP_WRITE, [](const Request&, std::string& reply) { reply += reply; },
       "unknown request"},
      {"a read answered with no bytes", Way::get, sftp::FXP_READ,
       [](const Request& r, std::string& reply) { reply = ScriptedSftp::data(r.id, ""); }, "no data", true},
      {"a read answered with more than asked", Way::get, sftp::FXP_READ,
       [](const Request& r, std::string& reply) { reply = ScriptedSftp::data(r.id, std::string(r.len + 1, 'x')); },
       "more than asked"},
      {"a write answered with data", Way::put, sftp::FXP_WRITE,
       [](const Request& r, std::string& reply) { reply = ScriptedSftp::data(r.id, "x"); }, "Unexpected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", data);
    write_file(local("src"), data);
    server_->tamper = [&c](const Request& r, std::string& reply) {
      if (r.type == c.type && (r.nth == 3 || (c.from_then_on && r.nth > 3))) c.spoil(r, reply);
    };
    Outcome out = transfer(c.way);
    ASSERT_FALSE(out.hung);
    EXPECT_EQ(out.kind(), Error::Kind::protocol) << out.what();
    EXPECT_NE(out.what().find(c.text), std::string::npos) << out.what();
    expect_usable();
    server_ = ScriptedSftp::make();  // the request counts start again
    sftp_ = Sftp::open(server_->opener());
  }
}

// A file cut short while it is read: the copy ends at the end of file the server reports and
// holds exactly the bytes before it, even when later reads were answered first.
TEST_F(SftpPipeline, AFileThatShrinksIsCopiedToItsNewEnd) {
  const std::string data = random_bytes(4 << 20, 13);
  struct Case {
    const char* name;
    std::size_t new_size;
    int at_read;  // the shrink happens before this read is served
    bool reverse;
    int channels = 0;
  } cases[] = {
      {"on a block boundary", 1 << 20, 5, false},
      {"inside a block", (1 << 20) + 100, 5, false},
      {"to nothing", 0, 1, false},
      {"with later reads served first", (1 << 20) + 100, 3, true},
      {"with later reads served first, on a boundary", 1 << 20, 3, true},
      {"over three channels", (1 << 20) + 100, 5, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", data);
    server_->reverse = c.reverse;
    server_->before = [&c](const Request& r, std::string& file) {
      if (r.type == sftp::FXP_READ && r.nth == c.at_read) file.resize(c.new_size);
    };
    TransferOptions opt;
    opt.channels = c.channels;
    Outcome out = transfer(Way::get, opt);
    ASSERT_FALSE(out.hung);
    ASSERT_FALSE(out.error) << out.what();
    std::string got = read_file(local("dst"));
    EXPECT_EQ(got.size(), c.new_size);
    EXPECT_EQ(out.bytes, c.new_size);
    EXPECT_TRUE(got == data.substr(0, c.new_size));
    EXPECT_EQ(out.last_done, c.new_size);
    server_ = ScriptedSftp::make();
    sftp_ = Sftp::open(server_->opener());
  }
}

// A file that grows while it is read is copied as it was when the download began: the
// size its open reported bounds the copy, whenever the growth happens.
TEST_F(SftpPipeline, AFileThatGrowsIsCopiedAtTheSizeItHadWhenTheDownloadBegan) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint8_t when;  // the growth happens before this request is served
    int nth;
    bool reverse = false;
    int channels = 0;
    bool opened_grown = false;  // the server told the size after the growth
  } cases[] = {
      {"a small file, grown after its size was told", 10000, sftp::FXP_READ, 1},
      {"a small file, grown before its size was told", 10000, sftp::FXP_READ, 1, true, 0, true},
      {"a large file, grown in the middle", (3 << 20) + 5, sftp::FXP_READ, 10},
      {"a large file, grown in the middle, later reads first", (3 << 20) + 5, sftp::FXP_READ, 10, true},
      {"over three channels", (3 << 20) + 5, sftp::FXP_READ, 10, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = random_bytes(c.size, 14);
    server_->set_file("/src", data);
    server_->reverse = c.reverse;
    server_->before = [&c](const Request& r, std::string& file) {
      if (r.type == c.when && r.nth == c.nth) file += std::string(100000, 'G');
    };
    TransferOptions opt;
    opt.channels = c.channels;
    Outcome out = transfer(Way::get, opt);
    ASSERT_FALSE(out.hung);
    ASSERT_FALSE(out.error) << out.what();
    std::string got = read_file(local("dst"));
    const std::uint64_t size = c.size + (c.opened_grown ? 100000 : 0);
    EXPECT_EQ(out.bytes, size);
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == (data + std::string(100000, 'G')).substr(0, size));
    EXPECT_EQ(out.last_done, size);
    EXPECT_EQ(out.last_total, size);
    server_ = ScriptedSftp::make();
    sftp_ = Sftp::open(server_->opener());
  }
}

// The progress of a download counts only the part that is whole from its start, so a
// download that failed and is resumed at the last count it reported ends byte-exact, also
// when replies came out of order.
TEST_F(SftpPipeline, AFailedDownloadResumedAtItsLastProgressEndsWhole) {
  const std::string data = random_bytes(4 << 20, 17);
  struct Case {
    const char* name;
    bool reverse;
    int channels = 0;
  } cases[] = {
      {"replies in order", false},
      {"later reads served first", true},
      {"over three channels, later reads first", true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", data);
    server_->reverse = c.reverse;
    server_->tamper = [](const Request& r, std::string& reply) {
      if (r.type == sftp::FXP_READ && r.nth == 40) reply = ScriptedSftp::status(r.id, sftp::FX_FAILURE, "lost");
    };
    TransferOptions opt;
    opt.channels = c.channels;
    Outcome failed = transfer(Way::get, opt);
    ASSERT_FALSE(failed.hung);
    ASSERT_EQ(failed.kind(), Error::Kind::sftp) << failed.what();
    ASSERT_LT(failed.last_done, data.size());
    server_->tamper = {};
    opt.offset = failed.last_done;
    Outcome resumed = transfer(Way::get, opt);
    ASSERT_FALSE(resumed.error) << resumed.what();
    EXPECT_TRUE(read_file(local("dst")) == data) << "resumed at " << failed.last_done;
    server_ = ScriptedSftp::make();
    sftp_ = Sftp::open(server_->opener());
  }
}

// An upload the server refused anywhere, in the first write, in the middle, in the last, or
// in the close, fails with the server's text; it never reports success.
TEST_F(SftpPipeline, AnUploadWithARefusedWriteFails) {
  const std::string data = random_bytes((5 << 20) + 7, 15);
  const int writes = static_cast<int>((data.size() + 65535) / 65536);
  struct Case {
    const char* name;
    std::uint8_t type;
    int nth;
    int channels = 0;
  } cases[] = {
      {"the first write", sftp::FXP_WRITE, 1},
      {"a write in the middle of a batch", sftp::FXP_WRITE, 20},
      {"the last write", sftp::FXP_WRITE, writes},
      {"the close", sftp::FXP_CLOSE, 1},
      {"a write in the middle, three channels", sftp::FXP_WRITE, 20, 3},
      {"the last write, three channels", sftp::FXP_WRITE, writes, 3},
  };
  write_file(local("src"), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", "x");
    server_->refuse = [&c](const Request& r) {
      return r.type == c.type && r.nth == c.nth ? std::uint32_t{sftp::FX_FAILURE} : std::uint32_t{sftp::FX_OK};
    };
    TransferOptions opt;
    opt.channels = c.channels;
    Outcome out = transfer(Way::put, opt);
    ASSERT_FALSE(out.hung);
    ASSERT_EQ(out.kind(), Error::Kind::sftp) << out.what();
    EXPECT_NE(out.what().find("refused by the script"), std::string::npos) << out.what();
    expect_usable();
    server_ = ScriptedSftp::make();
    sftp_ = Sftp::open(server_->opener());
  }
}

// A stop asked for in the middle ends either transfer with Kind::cancelled, also while the
// server says nothing; late replies are dropped and the next transfer is whole.
TEST_F(SftpPipeline, AStopInTheMiddleEndsTheTransferAndTheSessionGoesOn) {
  const std::string data = random_bytes(6 << 20, 16);
  struct Case {
    const char* name;
    Way way;
    bool silent;  // the server stops answering halfway and the stop comes from outside
    int channels = 0;
  } cases[] = {
      {"download", Way::get, false},
      {"upload", Way::put, false},
      {"download, three channels", Way::get, false, 3},
      {"upload, three channels", Way::put, false, 3},
      {"download from a silent server", Way::get, true},
      {"upload to a silent server", Way::put, true},
  };
  write_file(local("src"), data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_file("/src", data);
    std::atomic<bool> silent{false};
    server_->tamper = [&](const Request&, std::string& reply) {
      if (silent) reply.clear();
    };
    std::stop_source stop;
    TransferOptions opt;
    opt.stop = stop.get_token();
    opt.channels = c.channels;
    std::thread stopper;
    Outcome out = transfer(c.way, opt, [&](std::uint64_t done) {
      if (done < data.size() / 2 || stopper.joinable()) return;
      if (!c.silent) {
        stop.request_stop();
        return;
      }
      silent = true;
      stopper = std::thread([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
      });
    });
    if (stopper.joinable()) stopper.join();
    ASSERT_FALSE(out.hung);
    EXPECT_EQ(out.kind(), Error::Kind::cancelled) << out.what();
    EXPECT_LT(out.last_done, data.size());
    silent = false;
    expect_usable();
    Outcome again = transfer(c.way);
    ASSERT_FALSE(again.error) << again.what();
    EXPECT_TRUE((c.way == Way::get ? read_file(local("dst")) : *server_->file("/dst")) == data);
    server_ = ScriptedSftp::make();
    sftp_ = Sftp::open(server_->opener());
  }
}

// The reads and writes of an open file run on the same pipeline: a read of n bytes is whole
// despite short answers, and a write answered under another id fails instead of passing.
TEST_F(SftpPipeline, OpenFilesReadWholeAndRejectStrayReplies) {
  const std::string data = random_bytes(300000, 18);
  server_->set_file("/src", data);
  server_->read_len = [](const Request& r) { return std::max(1u, r.len / 3); };
  auto f = sftp_->open_file("/src", "r");
  f->seek(1000);
  EXPECT_TRUE(f->read(200000) == data.substr(1000, 200000));
  EXPECT_EQ(f->tell(), 201000u);
  EXPECT_TRUE(f->read(1 << 20) == data.substr(201000));
  EXPECT_EQ(f->read(10), "");
  f->close();

  server_->tamper = [](const Request& r, std::string& reply) {
    if (r.type == sftp::FXP_WRITE && r.nth == 2) reply = ScriptedSftp::status(r.id + 100000, sftp::FX_OK);
  };
  auto w = sftp_->open_file("/dst", "w");
  try {
    w->write(data);
    ADD_FAILURE() << "a reply to another request went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::protocol) << e.what();
  }
}

}  // namespace
}  // namespace harbix::ssh

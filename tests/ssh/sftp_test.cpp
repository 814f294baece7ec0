// Our SFTP client against the lab's OpenSSH sftp-server: byte-exact transfers, names,
// listings, links, the current folder, cancellation, resuming and the server's error texts.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "lab_env.h"
#include "run_remote.h"
#include "ssh/channel.h"
#include "ssh/error.h"
#include "ssh/sftp.h"
#include "ssh/transport.h"
#include "support/random_bytes.h"
#include "support/temp_dir.h"
#include "support/throttled_relay.h"

namespace harbix::ssh {
namespace {

using namespace std::chrono_literals;
using test::random_bytes;
using test::read_file;
using test::write_file;

class SftpLab : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& env = test::LabEnv::get();
    if (!env.up()) return;  // each test fails with the reason
    LoginOptions o;
    o.host = env["LAB_CONTROLLER"];
    o.username = env["LAB_USER"];
    o.password = env["LAB_USER_PWD"];
    transport_ = Transport::login(o);
    sftp_ = Sftp::open(transport_);
    std::random_device rd;
    dir_ = sftp_->realpath(".") + "/harbix-sftp-" + std::to_string(rd());
    sftp_->mkdir(dir_, 0755);
  }
  void TearDown() override {
    if (!transport_) return;
    auto ch = transport_->open_session();
    ch->exec("rm -rf '" + dir_ + "'");
    ch->send_eof();
    char buf[64];
    while (ch->read(buf, sizeof buf)) {
    }
  }
  std::string remote(const std::string& name) const { return dir_ + "/" + name; }

  test::TempDir local_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Sftp> sftp_;
  std::string dir_;
};

#define REQUIRE_LAB_HERE() \
  if (!test::LabEnv::get().up()) FAIL() << "the lab is not running: start it with scripts/lab up"

TEST_F(SftpLab, FilesOfEverySizeRoundTripByteExact) {
  REQUIRE_LAB_HERE();
  struct Case {
    std::size_t size;
    int channels;
  } cases[] = {{0, 0}, {1, 0}, {4095, 0}, {32768 + 7, 0}, {65536, 0}, {(3 << 20) + 13, 0}, {(40 << 20) + 1, 0},
               {(20 << 20) + 5, 3}};
  unsigned seed = 1;
  for (const auto& c : cases) {
    std::string data = random_bytes(c.size, seed++);
    std::string name = "f" + std::to_string(c.size);
    write_file(local_ / name, data);
    TransferOptions opt;
    opt.channels = c.channels;
    std::uint64_t last_done = 0;
    int reports = 0;
    auto progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_GE(done, last_done);
      EXPECT_EQ(total, c.size);
      last_done = done;
      ++reports;
    };
    EXPECT_EQ(sftp_->put((local_ / name).string(), remote(name), progress, opt), c.size);
    EXPECT_EQ(last_done, c.size);
    EXPECT_EQ(sftp_->stat(remote(name)).size, c.size);
    last_done = 0;
    EXPECT_EQ(sftp_->get(remote(name), (local_ / (name + ".back")).string(), progress, opt), c.size);
    EXPECT_EQ(last_done, c.size);
    EXPECT_TRUE(read_file(local_ / (name + ".back")) == data) << c.size << " bytes, " << c.channels << " channels";
    if (c.size > 0) {
      EXPECT_GT(reports, 0);
    }
  }
}

TEST_F(SftpLab, NamesWithBlanksQuotesAndNonAscii) {
  REQUIRE_LAB_HERE();
  const std::vector<std::string> names = {"with blank.txt", "it's \"quoted\".txt", "中文 名字.log", "ünï$(cödé)`x`"};
  for (const auto& name : names) {
    write_file(local_ / "src", name);
    sftp_->put((local_ / "src").string(), remote(name));
  }
  auto listed = sftp_->listdir(dir_);
  std::sort(listed.begin(), listed.end());
  auto want = names;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  for (const auto& name : names) {
    sftp_->get(remote(name), (local_ / "back").string());
    EXPECT_EQ(read_file(local_ / "back"), name);
  }
}

TEST_F(SftpLab, ListingRenamingAndRemoving) {
  REQUIRE_LAB_HERE();
  write_file(local_ / "a", std::string(1234, 'a'));
  sftp_->put((local_ / "a").string(), remote("a.txt"));
  sftp_->mkdir(remote("sub"), 0700);
  auto entries = sftp_->listdir_attr(dir_);
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.filename < y.filename; });
  EXPECT_EQ(entries[0].filename, "a.txt");
  EXPECT_EQ(entries[0].attrs.size, 1234u);
  EXPECT_TRUE(entries[0].attrs.is_regular());
  EXPECT_NE(entries[0].longname.find("a.txt"), std::string::npos);
  EXPECT_EQ(entries[0].longname.substr(0, 1), "-");
  EXPECT_TRUE(entries[1].attrs.is_dir());
  EXPECT_EQ(entries[1].attrs.permissions & 0777, 0700u);

  sftp_->rename(remote("a.txt"), remote("sub/b.txt"));
  EXPECT_EQ(sftp_->listdir(remote("sub")), std::vector<std::string>{"b.txt"});
  sftp_->chmod(remote("sub/b.txt"), 0600);
  EXPECT_EQ(sftp_->stat(remote("sub/b.txt")).permissions & 0777, 0600u);
  sftp_->remove(remote("sub/b.txt"));
  sftp_->rmdir(remote("sub"));
  EXPECT_TRUE(sftp_->listdir(dir_).empty());
}

// A listing larger than one READDIR reply.
TEST_F(SftpLab, ManyEntriesAreAllListed) {
  REQUIRE_LAB_HERE();
  auto ch = transport_->open_session();
  ch->exec("cd '" + dir_ + "' && for i in $(seq 1 700); do : > n$i; done");
  ch->send_eof();
  char buf[64];
  while (ch->read(buf, sizeof buf)) {
  }
  EXPECT_EQ(sftp_->listdir(dir_).size(), 700u);
}

TEST_F(SftpLab, SymbolicLinksResolve) {
  REQUIRE_LAB_HERE();
  write_file(local_ / "t", "target text");
  sftp_->put((local_ / "t").string(), remote("target"));
  sftp_->symlink("target", remote("link"));
  EXPECT_EQ(sftp_->readlink(remote("link")), "target");
  EXPECT_TRUE(sftp_->lstat(remote("link")).is_link());
  EXPECT_TRUE(sftp_->stat(remote("link")).is_regular());
  EXPECT_EQ(sftp_->stat(remote("link")).size, 11u);
  EXPECT_EQ(sftp_->realpath(remote("link")), remote("target"));
  sftp_->mkdir(remote("d"));
  EXPECT_EQ(sftp_->realpath(dir_ + "/./d/../link"), remote("target"));
  sftp_->get(remote("link"), (local_ / "via-link").string());
  EXPECT_EQ(read_file(local_ / "via-link"), "target text");
}

TEST_F(SftpLab, CurrentFolderAppliesToRelativePaths) {
  REQUIRE_LAB_HERE();
  EXPECT_FALSE(sftp_->getcwd());
  sftp_->mkdir(remote("inner"));
  sftp_->chdir(dir_);
  EXPECT_EQ(sftp_->getcwd(), dir_);
  sftp_->chdir("inner");
  EXPECT_EQ(sftp_->getcwd(), remote("inner"));
  write_file(local_ / "r", "relative");
  sftp_->put((local_ / "r").string(), "rel.txt");
  EXPECT_EQ(sftp_->stat(remote("inner/rel.txt")).size, 8u);
  sftp_->chdir("..");
  EXPECT_EQ(sftp_->getcwd(), dir_);
  EXPECT_EQ(sftp_->listdir(), std::vector<std::string>{"inner"});
  try {
    sftp_->chdir("inner/rel.txt");
    ADD_FAILURE() << "chdir into a file";
  } catch (const SftpError&) {
  }
  EXPECT_EQ(sftp_->getcwd(), dir_);
  sftp_->chdir(std::nullopt);
  EXPECT_FALSE(sftp_->getcwd());
}

TEST_F(SftpLab, CancelledTransfersStopAndLeaveTheSessionUsable) {
  REQUIRE_LAB_HERE();
  const std::size_t size = 24 << 20;
  write_file(local_ / "big", random_bytes(size, 99));
  sftp_->put((local_ / "big").string(), remote("big"));
  for (bool download : {true, false}) {
    std::stop_source stop;
    TransferOptions opt;
    opt.stop = stop.get_token();
    std::uint64_t seen = 0;
    auto progress = [&](std::uint64_t done, std::uint64_t) {
      seen = done;
      if (done >= (2u << 20)) stop.request_stop();
    };
    try {
      if (download)
        sftp_->get(remote("big"), (local_ / "partial").string(), progress, opt);
      else
        sftp_->put((local_ / "big").string(), remote("big2"), progress, opt);
      ADD_FAILURE() << "not cancelled";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::cancelled) << e.what();
    }
    EXPECT_LT(seen, size);
    // Late replies of the stopped transfer must not confuse the next request.
    EXPECT_EQ(sftp_->stat(remote("big")).size, size);
    EXPECT_EQ(sftp_->listdir(dir_).size(), download ? 1u : 2u);
  }
}

TEST_F(SftpLab, DownloadResumesAtAnOffset) {
  REQUIRE_LAB_HERE();
  const std::string data = random_bytes((5 << 20) + 321, 5);
  write_file(local_ / "src", data);
  sftp_->put((local_ / "src").string(), remote("src"));
  for (std::uint64_t offset : {std::uint64_t{1}, std::uint64_t{65536}, std::uint64_t{(3 << 20) + 17}}) {
    // What an interrupted copy left: the right first bytes, then junk that must be cut.
    write_file(local_ / "dst", data.substr(0, offset) + std::string(1000, 'J'));
    std::uint64_t first = 0;
    TransferOptions opt;
    opt.offset = offset;
    auto progress = [&](std::uint64_t done, std::uint64_t) {
      if (!first) first = done;
    };
    EXPECT_EQ(sftp_->get(remote("src"), (local_ / "dst").string(), progress, opt), data.size() - offset);
    EXPECT_GT(first, offset);
    EXPECT_TRUE(read_file(local_ / "dst") == data) << "offset " << offset;
  }
}

TEST_F(SftpLab, RemoteErrorsCarryTheServerText) {
  REQUIRE_LAB_HERE();
  write_file(local_ / "x", "x");
  struct Case {
    const char* name;
    std::function<void()> call;
    std::uint32_t status;
    const char* text;
  } cases[] = {
      {"get missing", [&] { sftp_->get(remote("missing"), (local_ / "m").string()); }, sftp::FX_NO_SUCH_FILE,
       "No such file"},
      {"stat missing", [&] { sftp_->stat("/nonexistent/harbix"); }, sftp::FX_NO_SUCH_FILE, "No such file"},
      {"put into /root", [&] { sftp_->put((local_ / "x").string(), "/root/harbix-x"); }, sftp::FX_PERMISSION_DENIED,
       "Permission denied"},
      {"list /root", [&] { sftp_->listdir("/root"); }, sftp::FX_PERMISSION_DENIED, "Permission denied"},
      {"get /etc/shadow", [&] { sftp_->get("/etc/shadow", (local_ / "s").string()); }, sftp::FX_PERMISSION_DENIED,
       "Permission denied"},
      {"rmdir missing", [&] { sftp_->rmdir(remote("nothere")); }, sftp::FX_NO_SUCH_FILE, "No such file"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const SftpError& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
      EXPECT_EQ(e.server_text(), c.text) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(local_ / "m")) << "a failed download leaves no local file";
  EXPECT_EQ(sftp_->listdir(dir_).size(), 0u);  // the session still works
}

TEST_F(SftpLab, OpenFilesReadWriteSeekAndAppend) {
  REQUIRE_LAB_HERE();
  const std::string data = random_bytes(300000, 3);
  {
    auto f = sftp_->open_file(remote("h"), "w");
    f->write(data.substr(0, 100000));
    f->write(data.substr(100000));
    EXPECT_EQ(f->stat().size, data.size());
    f->close();
  }
  auto f = sftp_->open_file(remote("h"), "r");
  f->seek(12345);
  EXPECT_TRUE(f->read(200000) == data.substr(12345, 200000));
  EXPECT_EQ(f->tell(), 212345u);
  EXPECT_TRUE(f->read(1 << 20) == data.substr(212345));
  EXPECT_EQ(f->read(10), "");
  f->close();
  auto a = sftp_->open_file(remote("h"), "a");
  a->write("tail");
  a->close();
  EXPECT_EQ(sftp_->stat(remote("h")).size, data.size() + 4);
  EXPECT_THROW(sftp_->open_file(remote("h"), "x"), SftpError);
}

TEST_F(SftpLab, CloseFromAnotherThreadEndsARunningTransfer) {
  REQUIRE_LAB_HERE();
  write_file(local_ / "big", random_bytes(32 << 20, 8));
  sftp_->put((local_ / "big").string(), remote("big"));
  std::atomic<bool> started{false};
  std::thread closer([&] {
    while (!started) std::this_thread::sleep_for(1ms);
    sftp_->close();
  });
  EXPECT_THROW(sftp_->get(remote("big"), (local_ / "b").string(), [&](auto, auto) { started = true; }), Error);
  closer.join();
  EXPECT_TRUE(sftp_->is_closed());
  EXPECT_THROW(sftp_->stat(remote("big")), Error);
  // The connection itself is unharmed: a new session works.
  EXPECT_EQ(Sftp::open(transport_)->stat(remote("big")).size, 32u << 20);
}

// On a slow link a transfer keeps little in flight, so that whatever else the connection
// carries (a listing, a terminal, the next transfer's open) does not wait behind megabytes of
// it: while uploads and downloads run at 1 MB/s, a stat on another session of the same
// connection is answered before the transfer has moved on by 512 KiB (with a fixed window of
// 2-3 MiB in flight, an upload moved 2 MiB and a download 1 MiB meanwhile).
TEST_F(SftpLab, ARequestBesideATransferOnASlowLinkWaitsBehindLittleOfIt) {
  REQUIRE_LAB_HERE();
  const auto& env = test::LabEnv::get();
  test::ThrottledRelay link(env["LAB_CONTROLLER"], 22, 1'000'000);
  LoginOptions o;
  o.host = "127.0.0.1";
  o.port = link.port();
  o.username = env["LAB_USER"];
  o.password = env["LAB_USER_PWD"];
  auto slow = Transport::login(o);
  auto moving = Sftp::open(slow);
  auto beside = Sftp::open(slow);
  const std::size_t size = 10 << 20;
  write_file(local_ / "big", random_bytes(size, 12));
  sftp_->put((local_ / "big").string(), remote("big"));

  for (bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "upload");
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> ended{false};
    std::string failure;
    std::thread transfer([&] {
      auto progress = [&](std::uint64_t d, std::uint64_t) { done = d; };
      try {
        if (download)
          moving->get(remote("big"), (local_ / "back").string(), progress);
        else
          moving->put((local_ / "big").string(), remote("up"), progress);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      ended = true;
    });
    // A few seconds in, the transfer has found its pace; then three requests beside it.
    while (done < (5u << 20) && !ended) std::this_thread::sleep_for(10ms);
    std::uint64_t most = 0;
    for (int i = 0; i < 3; ++i) {
      const std::uint64_t before = done;
      EXPECT_EQ(beside->stat(remote("big")).size, size);
      most = std::max<std::uint64_t>(most, done - before);
    }
    transfer.join();
    ASSERT_EQ(failure, "");
    EXPECT_LT(most, 512u << 10) << "bytes the transfer moved while a stat waited";
  }
  EXPECT_EQ(sftp_->stat(remote("up")).size, size);
  EXPECT_TRUE(read_file(local_ / "back") == read_file(local_ / "big"));
}

using test::run;

// A multi-channel upload whose closes the server refuses: the error carries the server's
// text, and the session closes cleanly afterwards, since no freed channel stays listed.
// compute2's SFTP server runs behind the lab's fault relay while ~/.lab-sftp-fault says so.
TEST(SftpFaults, RefusedClosesOfAMultiChannelUploadLeaveTheSessionSound) {
  REQUIRE_LAB_HERE();
  const auto& env = test::LabEnv::get();
  LoginOptions o;
  o.host = env["LAB_COMPUTE2"];
  o.username = env["LAB_USER"];
  o.password = env["LAB_USER_PWD"];
  auto transport = Transport::login(o);
  run(*transport, "echo close-fails > ~/.lab-sftp-fault");
  struct Restore {
    Transport& t;
    ~Restore() { run(t, "rm -f ~/.lab-sftp-fault ~/harbix-lanes.bin"); }
  } restore{*transport};
  test::TempDir local;
  write_file(local / "lanes.bin", random_bytes(32 << 20, 21));
  auto sftp = Sftp::open(transport);
  TransferOptions four;
  four.channels = 4;
  try {
    sftp->put((local / "lanes.bin").string(), "harbix-lanes.bin", {}, four);
    ADD_FAILURE() << "the refused closes were not reported";
  } catch (const SftpError& e) {
    EXPECT_EQ(e.server_text(), "lab: close refused");
  }
  EXPECT_EQ(run(*transport, "stat -c %s ~/harbix-lanes.bin"), std::to_string(32 << 20) + "\n");
  sftp->close();
  EXPECT_TRUE(sftp->is_closed());
}

}  // namespace
}  // namespace harbix::ssh

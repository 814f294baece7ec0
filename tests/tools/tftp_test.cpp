// The TFTP server: its request parser, path confinement and option terms, then whole
// transfers on loopback with a real client (atftp): a file over several block-number wraps
// byte-exact with the default and a large block size, netascii, and the refusals a client
// hears (a write, a path out of the folder, a missing file).
#include "tools/tftpd.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace harbix::tools {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string request(std::uint16_t op, std::initializer_list<std::string> fields) {
  std::string p;
  p.push_back(static_cast<char>(op >> 8));
  p.push_back(static_cast<char>(op & 0xFF));
  for (const auto& f : fields) {
    p += f;
    p.push_back('\0');
  }
  return p;
}

TEST(TftpRequest, ParsesFileModeAndOptionPairs) {
  auto r = parse_tftp_request(request(tftp::rrq, {"pxelinux.0", "OCTET", "BlkSize", "1468", "tsize", "0"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->opcode, tftp::rrq);
  EXPECT_EQ(r->file, "pxelinux.0");
  EXPECT_EQ(r->mode, "octet");
  ASSERT_EQ(r->options.size(), 2u);
  EXPECT_EQ(r->options[0], (std::pair<std::string, std::string>{"blksize", "1468"}));
  // Not requests: too short, another opcode, a field without its NUL, no mode, no name.
  for (const std::string& bad : {std::string("\0\1", 2), request(tftp::ack, {"x", "octet"}),
                                 request(tftp::rrq, {"file"}) + "octet", request(tftp::rrq, {"file"}),
                                 request(tftp::rrq, {"", "octet"})})
    EXPECT_FALSE(parse_tftp_request(bad)) << bad.size();
  EXPECT_EQ(parse_tftp_request(request(tftp::wrq, {"up", "octet"}))->opcode, tftp::wrq);
}

TEST(TftpPath, StaysInsideTheFolder) {
  test::TempDir dir;
  const fs::path root = dir / "boot", outside = dir / "secret";
  fs::create_directories(root / "uefi");
  std::ofstream(root / "uefi" / "ipxe.efi") << "x";
  std::ofstream(outside) << "s";
  fs::create_symlink(outside, root / "leak");
  fs::create_symlink(root / "uefi" / "ipxe.efi", root / "alias");
  const fs::path base = fs::canonical(root);
  struct Case {
    const char* name;
    std::optional<fs::path> want;
  } cases[] = {
      {"uefi/ipxe.efi", base / "uefi" / "ipxe.efi"},
      {"uefi\\ipxe.efi", base / "uefi" / "ipxe.efi"},
      {"./uefi//ipxe.efi", base / "uefi" / "ipxe.efi"},
      {"alias", base / "uefi" / "ipxe.efi"},  // a link that stays inside
      {"missing.bin", base / "missing.bin"},  // inside; the server then says "File not found"
      {"/etc/passwd", std::nullopt},
      {"\\windows\\win.ini", std::nullopt},
      {"C:boot.ini", std::nullopt},
      {"../secret", std::nullopt},
      {"uefi/../../secret", std::nullopt},
      {"uefi\\..\\..\\secret", std::nullopt},
      {"leak", std::nullopt},  // a link out of the folder
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(confine_path(root, c.name), c.want) << c.name;
}

TEST(TftpTerms, TakesTheKnownOptionsWithinTheirRanges) {
  using Opts = std::vector<std::pair<std::string, std::string>>;
  auto oack = [](std::initializer_list<std::string> fields) { return request(0, fields).substr(2); };
  struct Case {
    Opts options;
    std::size_t block;
    int timeout;
    std::string oack;
  } cases[] = {
      {{}, 512, 1, ""},
      {{{"blksize", "1468"}, {"tsize", "0"}}, 1468, 1, oack({"blksize", "1468", "tsize", "20971520"})},
      {{{"blksize", "70000"}}, 65464, 1, oack({"blksize", "65464"})},
      {{{"blksize", "7"}, {"timeout", "0"}, {"windowsize", "4"}}, 512, 1, ""},
      {{{"timeout", "3"}, {"blksize", "x"}}, 512, 3, oack({"timeout", "3"})},
      {{{"timeout", "256"}}, 512, 1, ""},
  };
  for (const auto& c : cases) {
    auto t = negotiate(c.options, 20971520);
    EXPECT_EQ(t.block, c.block);
    EXPECT_EQ(t.timeout, c.timeout);
    EXPECT_EQ(t.oack, c.oack);
  }
  EXPECT_EQ(to_netascii("a\nb\rc\r\n"), std::string("a\r\nb\r\0c\r\0\r\n", 11));
}

// A server on a loopback address of its own and atftp as the client.
class TftpLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "boot";
    fs::create_directories(root);
    server.start("127.0.0.1", 0, root);
    ASSERT_NE(server.port(), 0);
  }
  // atftp's exit status and its output; `options` as "name value" pairs.
  platform::ProgramResult get(const std::string& remote, const fs::path& local, std::vector<std::string> options = {},
                              const char* mode = nullptr) {
    std::vector<std::string> argv = {"atftp", "-g", "-r", remote, "-l", local.string()};
    for (const auto& o : options) argv.insert(argv.end(), {"--option", o});
    if (mode) argv.insert(argv.end(), {"--option", std::string("mode ") + mode});
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(server.port())});
    return run(argv);
  }
  // With the client's error output, where it says what the server answered.
  static platform::ProgramResult run(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" 2>&1", "sh"});
    return platform::run_program(argv, 120s);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  test::TempDir dir;
  fs::path root;
  Tftpd server;
};

TEST_F(TftpLoopback, AFileOverSeveralBlockWrapsArrivesByteExactWithEitherBlockSize) {
  // 40 MiB: 81,920 blocks of 512, past one wrap of the 16-bit block number; not a multiple of
  // 1468, so the large-block transfer ends on a short block.
  std::string data(40u << 20, '\0');
  std::mt19937 random(7);
  for (auto& c : data) c = static_cast<char>(random());
  std::ofstream(root / "boot.img", std::ios::binary) << data;
  // A file whose size is a multiple of the block size ends with an empty block.
  std::ofstream(root / "even.bin", std::ios::binary) << std::string(1024, 'e');
  struct Case {
    const char* file;
    std::vector<std::string> options;
    const std::string* want;
  } cases[] = {{"boot.img", {}, &data}, {"boot.img", {"blksize 1468", "tsize 0"}, &data}};
  for (const auto& c : cases) {
    const fs::path out = dir / "out.bin";
    fs::remove(out);
    auto r = get(c.file, out, c.options);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(read(out) == *c.want) << "options: " << c.options.size();
  }
  auto r = get("even.bin", dir / "even.out");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(read(dir / "even.out"), std::string(1024, 'e'));
  EXPECT_EQ(server.sent(), 3u);
}

TEST_F(TftpLoopback, NetasciiSendsLineEndsAsTheModeAsks) {
  std::ofstream(root / "menu.cfg", std::ios::binary) << "default linux\nlabel linux\n";
  auto r = get("menu.cfg", dir / "menu.out", {}, "netascii");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The client turns the CR LF back into its own line ends.
  EXPECT_EQ(read(dir / "menu.out"), "default linux\nlabel linux\n");
}

TEST_F(TftpLoopback, RefusesWritesPathsOutOfTheFolderAndMissingFiles) {
  std::ofstream(dir / "secret") << "not for clients";
  std::ofstream(dir / "upload.txt") << "up";
  struct Case {
    const char* remote;
    const char* says;
  } cases[] = {{"../secret", "Access violation"}, {"/etc/hostname", "Access violation"},
               {"missing.efi", "File not found"}};
  for (const auto& c : cases) {
    auto r = get(c.remote, dir / "refused.out");
    EXPECT_NE(r.exit_code, 0) << c.remote;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.remote << ": " << r.output;
  }
  auto put = run({"atftp", "-p", "-r", "upload.txt", "-l", (dir / "upload.txt").string(), "127.0.0.1",
                  std::to_string(server.port())});
  EXPECT_NE(put.exit_code, 0);
  EXPECT_NE(put.output.find("Access violation"), std::string::npos) << put.output;
  EXPECT_FALSE(fs::exists(root / "upload.txt"));
  EXPECT_EQ(server.refused(), 4u);
  EXPECT_EQ(server.sent(), 0u);
}

}  // namespace
}  // namespace harbix::tools

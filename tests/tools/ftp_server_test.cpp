// The FTP server against real clients on loopback: curl, lftp and Python's ftplib speaking
// GBK, each a separate process, on a free port of 127.0.0.1.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>

#include "platform/process.h"
#include "tools/ftp_server.h"

namespace harbix::tools {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Python's ftplib as a Chinese Windows client speaks: GBK names. The script gets the port as
// its first argument and `ftp` logged in; whatever it prints is the result, errors included.
const char* kPythonPrelude = R"(
import ftplib, io, sys, time
sys.stderr = sys.stdout
port = int(sys.argv[1])
def connect(user='anonymous', password='x'):
    f = ftplib.FTP(encoding='gbk', timeout=20)
    f.connect('127.0.0.1', port)
    f.login(user, password)
    return f
def code(f):  # the code of the next reply, whatever kind
    try:
        return f.getresp()[:3]
    except ftplib.all_errors as e:
        return str(e)[:3]
def attempt(what, *args):
    try:
        r = what(*args)
        print('ok', r[:3] if isinstance(r, str) else '')
    except ftplib.all_errors as e:
        print('error', str(e)[:3])
)";

class FtpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ftp_server_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "local");
    home = fs::canonical(root / "home");
    write_text(root / "outside" / "secret.txt", "secret");
  }
  void TearDown() override {
    if (server) {
      server->close();
      loop.join();
    }
    fs::remove_all(root);
  }

  void start(std::vector<FtpUser> users, FtpOptions options = {}) {
    options.address = "127.0.0.1";
    options.port = 0;  // a free one; 21 is never used here
    server = std::make_unique<FtpServer>(std::move(users), options);
    loop = std::thread([this] { server->serve(); });
  }
  void start_anonymous(std::string perms = std::string(kAllFtpPerms)) {
    start({FtpUser{"", "", true, home, std::move(perms)}});
  }
  std::string port() const { return std::to_string(server->port()); }
  std::string url(const std::string& path = "/") const { return "ftp://127.0.0.1:" + port() + path; }

  platform::ProgramResult curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-sS", "--max-time", "30"});
    return platform::run_program(args, 40s);
  }
  std::string python(const std::string& body, const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {"python3", "-c", std::string(kPythonPrelude) + body, port()};
    argv.insert(argv.end(), more.begin(), more.end());
    auto r = platform::run_program(argv, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output;
  }

  fs::path root, home;
  std::unique_ptr<FtpServer> server;
  std::thread loop;
};

TEST_F(FtpServerTest, CurlAnonymousListsGetsAndPutsInEveryDataMode) {
  start_anonymous();
  write_text(home / "hello.txt", "hello world\n");
  write_text(root / "local" / "up.bin", std::string(3 << 20, 'x') + "end");
  // Extended passive (curl's first choice), plain passive, active with EPRT and with PORT.
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--disable-epsv"}, {"-P", "127.0.0.1"}, {"-P", "127.0.0.1", "--disable-eprt"}};
  int n = 0;
  for (const auto& mode : modes) {
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), mode.begin(), mode.end());
      return curl(args);
    };
    auto list = with({url("/")});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_NE(list.output.find("hello.txt"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.rfind("-rw", 0), 0u) << list.output;
    auto get = with({url("/hello.txt")});
    EXPECT_EQ(get.exit_code, 0);
    EXPECT_EQ(get.output, "hello world\n");
    const std::string name = "up" + std::to_string(n++) + ".bin";
    auto put = with({"-T", (root / "local" / "up.bin").string(), url("/" + name)});
    EXPECT_EQ(put.exit_code, 0);
    EXPECT_EQ(read_text(home / name), read_text(root / "local" / "up.bin")) << name;
  }
}

TEST_F(FtpServerTest, CurlResumesWithRestAndAppends) {
  start_anonymous();
  write_text(home / "abc.txt", "0123456789");
  auto tail = curl({"-C", "4", url("/abc.txt")});
  EXPECT_EQ(tail.output, "456789");
  write_text(root / "local" / "more.txt", "ABC");
  EXPECT_EQ(curl({"--append", "-T", (root / "local" / "more.txt").string(), url("/abc.txt")}).exit_code, 0);
  EXPECT_EQ(read_text(home / "abc.txt"), "0123456789ABC");
}

TEST_F(FtpServerTest, OnlyTheAccountLogsInWhenOneIsSet) {
  FtpOptions options;
  options.login_failure_delay = 50ms;  // the pause itself is another case's
  start({FtpUser{"engineer", "s3cret pass", false, home, std::string(kAllFtpPerms)}}, options);
  write_text(home / "a.txt", "a");
  struct Case {
    std::vector<std::string> login;
    int exit_code;  // curl's 67: the server refused the login
  } cases[] = {
      {{"-u", "engineer:s3cret pass"}, 0},
      {{"-u", "engineer:s3cret"}, 67},
      {{"-u", "engineer:s3cret passX"}, 67},
      {{"-u", "Engineer:s3cret pass"}, 67},
      {{}, 67},  // anonymous
      {{"-u", "ftp:x"}, 67},
  };
  for (const auto& c : cases) {
    auto args = c.login;
    args.push_back(url("/"));
    auto r = curl(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << (c.login.empty() ? "anonymous" : c.login[1]);
    if (c.exit_code == 0) {
      EXPECT_NE(r.output.find("a.txt"), std::string::npos);
    }
  }
}

TEST_F(FtpServerTest, LftpMakesRenamesListsGetsAndDeletes) {
  start_anonymous();
  write_text(root / "local" / "f.txt", "lftp data");
  const std::string open =
      "set ftp:ssl-allow no; set net:max-retries 1; open -u anonymous,x -p " + port() + " 127.0.0.1";
  auto first = platform::run_program(
      {"lftp", "-c",
       open + "; mkdir d; cd d; put " + (root / "local" / "f.txt").string() + " -o f.txt; mv f.txt g.txt; cls -1"},
      60s);
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(first.output, "g.txt\n");
  EXPECT_EQ(read_text(home / "d" / "g.txt"), "lftp data");
  auto second = platform::run_program(
      {"lftp", "-c", open + "; get d/g.txt -o " + (root / "local" / "back.txt").string() + "; rm d/g.txt; rmdir d"},
      60s);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(read_text(root / "local" / "back.txt"), "lftp data");
  EXPECT_FALSE(fs::exists(home / "d"));
}

TEST_F(FtpServerTest, ChineseNamesTravelAsGbkAndLandAsUtf8) {
  start_anonymous();
  write_text(home / fs::path(u8"已有文件.txt"), "old");
  auto out = python(R"(
f = connect()
f.storbinary('STOR 测试.txt', io.BytesIO('内容'.encode('utf-8')))
f.mkd('新目录')
f.rename('测试.txt', '新目录/报告.txt')
print(sorted(f.nlst()))
print(f.pwd(), f.size('新目录/报告.txt'))
b = io.BytesIO(); f.retrbinary('RETR 已有文件.txt', b.write); print(b.getvalue().decode())
print([n for n, facts in f.mlsd('新目录')])
f.quit()
)");
  EXPECT_EQ(out, "['已有文件.txt', '新目录']\n/ 6\nold\n['报告.txt']\n");
  EXPECT_EQ(read_text(home / fs::path(u8"新目录") / fs::path(u8"报告.txt")), "内容");
}

TEST_F(FtpServerTest, TheSixthConnectionFromOneAddressIsRefused) {
  start_anonymous();
  auto out = python(R"(
held = [connect() for _ in range(5)]
attempt(connect)
held.pop().quit()
time.sleep(0.2)  # the server counts the connection gone once it has closed its end
attempt(lambda: connect().quit())
)");
  EXPECT_EQ(out, "error 421\nok 221\n");
}

TEST_F(FtpServerTest, The257thConnectionInAllIsRefused) {
  start_anonymous();
  asio::io_context io;
  std::vector<tcp::socket> held;
  auto open_from = [&](int address) {
    tcp::socket s(io);
    s.open(tcp::v4());
    s.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.1." + std::to_string(address)), 0));
    s.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), server->port()));
    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n");
    std::string greeting(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    return std::make_pair(std::move(s), greeting.substr(0, 3));
  };
  // Four from each address, so the per-address limit is never what refuses.
  for (int i = 0; i < 256; ++i) {
    auto [s, code] = open_from(1 + i / 4);
    ASSERT_EQ(code, "220") << "connection " << i + 1;
    held.push_back(std::move(s));
  }
  EXPECT_EQ(open_from(200).second, "421");
  held.pop_back();
  // The server notices the hang-up when it reads next; give it a moment.
  std::string code;
  for (int i = 0; i < 50 && code != "220"; ++i) {
    std::this_thread::sleep_for(20ms);
    code = open_from(201).second;
  }
  EXPECT_EQ(code, "220");
}

TEST_F(FtpServerTest, DotDotAbsolutePathsAndLinksNeverLeaveTheHome) {
  fs::create_directory_symlink(root / "outside", home / "link_out");
  fs::create_directories(home / "sub");
  start_anonymous();
  const std::string outside = (root / "outside").string();
  auto out = python(R"(
f = connect()
outside = sys.argv[2]
attempt(f.cwd, '..'); print(f.pwd())
attempt(f.cwd, '../../..'); print(f.pwd())
attempt(f.cwd, outside)
attempt(f.cwd, 'link_out')
for name in ['../outside/secret.txt', '/../outside/secret.txt', outside + '/secret.txt', 'sub/../../outside/secret.txt',
             'link_out/secret.txt', '..\\outside\\secret.txt']:
    attempt(f.retrbinary, 'RETR ' + name, lambda b: print('LEAK', b))
f.storbinary('STOR ../escape.txt', io.BytesIO(b'e'))
f.mkd('../../made')
attempt(f.storbinary, 'STOR link_out/planted.txt', io.BytesIO(b'p'))
attempt(f.delete, 'link_out/secret.txt')
attempt(f.rename, 'link_out/secret.txt', 'stolen.txt')
attempt(f.nlst, 'link_out')
f.quit()
)",
                    {outside});
  EXPECT_EQ(out.find("LEAK"), std::string::npos) << out;
  EXPECT_EQ(out,
            "ok 250\n/\nok 250\n/\nerror 550\nerror 550\n"
            "error 550\nerror 550\nerror 550\nerror 550\nerror 550\nerror 550\n"
            "error 550\nerror 550\nerror 550\nerror 550\n");
  EXPECT_EQ(read_text(home / "escape.txt"), "e");
  EXPECT_TRUE(fs::is_directory(home / "made"));
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "made"));
  EXPECT_FALSE(fs::exists(root / "outside" / "planted.txt"));
  EXPECT_EQ(read_text(root / "outside" / "secret.txt"), "secret");
}

TEST_F(FtpServerTest, PermissionLettersRefuseWhatTheyDoNotGrant) {
  auto fill = [&] {
    fs::create_directories(home / "sub");
    write_text(home / "f.txt", "f");
  };
  struct Case {
    const char* perms;
    const char* expected;  // CWD LIST RETR APPE RNFR MKD STOR SITE-CHMOD DELE, in that order
  } cases[] = {
      {"elradfmwM", "ok ok ok ok ok ok ok ok ok"},
      {"elr", "ok ok ok error error error error error error"},
      {"", "error error error error error error error error error"},
      {"w", "error error error error error error ok error error"},
      {"adfmM", "error error error ok ok ok error ok ok"},
  };
  for (const auto& c : cases) {
    fill();
    start_anonymous(c.perms);
    auto out = python(R"(
f = connect()
steps = [lambda: f.cwd('sub'), lambda: f.nlst(), lambda: f.retrbinary('RETR f.txt', lambda b: None),
         lambda: f.storbinary('APPE f.txt', io.BytesIO(b'+')), lambda: f.sendcmd('RNFR sub'), lambda: f.mkd('m'),
         lambda: f.storbinary('STOR g.txt', io.BytesIO(b'g')), lambda: f.sendcmd('SITE CHMOD 600 f.txt'),
         lambda: f.delete('f.txt')]
res = []
for s in steps:
    if 'e' in sys.argv[2]:
        f.cwd('/')
    try:
        s(); res.append('ok')
    except ftplib.error_perm as e:
        res.append('error')
print(' '.join(res))
)",
                      {std::string("=") + c.perms});
    EXPECT_EQ(out, std::string(c.expected) + "\n") << c.perms;
    server->close();
    loop.join();
    server.reset();
    fs::remove_all(home);
    fs::create_directories(home);
  }
}

TEST_F(FtpServerTest, AbortStopsATransferAndTheSessionGoesOn) {
  start_anonymous();
  {
    std::ofstream big(home / "big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) big << block;
  }
  auto out = python(R"(
f = connect()
conn = f.transfercmd('RETR big.bin')
conn.recv(65536)
print(f.abort()[:3])
print(f.getresp()[:3])
conn.close()
print(f.pwd())
b = io.BytesIO(); f.retrbinary('RETR big.bin', b.write, rest=64 * 1024 * 1024 - 3); print(len(b.getvalue()))
f.quit()
)");
  // Aborted while data flows: 426 for the download, 226 for ABOR; the connection serves on.
  EXPECT_EQ(out, "426\n226\n/\n3\n");
}

// A control connection typed by hand: each line sent, the code of the reply it gets.
class Control {
 public:
  explicit Control(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    greeting = read_reply();
  }
  std::string send(const std::string& line) {
    asio::write(socket_, asio::buffer(line + "\r\n"));
    return read_reply();
  }
  std::string read_reply() {
    boost::system::error_code ec;
    asio::read_until(socket_, buf_, "\r\n", ec);
    if (ec) return "closed";
    std::string line;
    std::istream in(&buf_);
    std::getline(in, line);
    return line.substr(0, 3);
  }
  // Whether a reply has come that was not read yet.
  bool readable() {
    if (buf_.size() > 0) return true;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  tcp::socket& socket() { return socket_; }
  std::string greeting;

 private:
  asio::io_context io_;
  tcp::socket socket_;
  asio::streambuf buf_;
};

TEST_F(FtpServerTest, HostileOrEarlyCommandsGetRefusals) {
  start_anonymous();
  Control c(server->port());
  EXPECT_EQ(c.greeting, "220");
  const std::pair<std::string, std::string> exchanges[] = {
      {"PWD", "530"},
      {"RETR secret", "530"},
      {"PASS before user", "503"},
      {"USER anonymous", "331"},
      {"PASS x", "230"},
      {"PORT 10,0,0,1,4,1", "500"},    // data to another host: the bounce attack
      {"PORT 127,0,0,1,0,22", "500"},  // a privileged port
      {"EPRT |1|127.0.0.2|4000|", "500"},
      {"MKD \x81", "501"},  // not GBK
      {"CWD \xb2\xe2\xca\xd4", "550"},
      {"REST abc", "501"},
      {"SITE EXEC /bin/sh", "501"},
      {"RNTO x", "503"},
      {"FROB", "500"},
      {"OPTS UTF8 ON", "200"},
      {"MKD \xe6\xb5\x8b", "257"},  // UTF-8 once asked for
      {std::string(10000, 'A'), "500"},
  };
  for (const auto& [line, code] : exchanges) EXPECT_EQ(c.send(line), code) << line.substr(0, 40);
  EXPECT_TRUE(fs::is_directory(home / fs::path(u8"测")));
  EXPECT_EQ(c.read_reply(), "closed");  // a line that long ends the session
}

// Hostile input, typed on a raw control connection in UTF-8 (what the client asked for): each
// line and the reply it gets; nothing of it may reach the disk.
TEST_F(FtpServerTest, HostileNamesAndOffsetsAreRefused) {
  start_anonymous();
  write_text(home / "ten.txt", "0123456789");
  Control c(server->port());
  const std::pair<std::string, std::string> exchanges[] = {
      {"USER anonymous", "331"},
      {"PASS x", "230"},
      {"OPTS UTF8 ON", "200"},
      {"MKD \xc0\xaf", "501"},                       // "/" in two bytes
      {"MKD ..\xc0\xaf..\xc0\xafoutside", "501"},    // ../../outside, overlong
      {"MKD \xe0\x80\xaf", "501"},                   // "/" in three bytes
      {"MKD \xf0\x80\x80\xaf", "501"},               // "/" in four bytes
      {"MKD \xed\xa0\x80", "501"},                   // a lone high surrogate
      {"MKD \xed\xb2\x80", "501"},                   // a lone low surrogate
      {"STOR \xed\xa0\xbd\xed\xb8\x80.txt", "501"},  // a surrogate pair in UTF-8 bytes
      {"RETR \xf4\x90\x80\x80", "501"},              // above U+10FFFF
      {"CWD \xe6\xb5", "501"},                       // cut off
      {"MKD \xe6\xb5\x8b", "257"},                   // the strict form goes through
      {"TYPE I", "200"},
      {"REST 8000000000000", "350"},
      {"STOR ten.txt", "554"},  // past the end: no file of terabytes
      {"REST 11", "350"},
      {"STOR ten.txt", "554"},
      {"REST 11", "350"},
      {"RETR ten.txt", "554"},
      {"REST 5", "350"},
      {"STOR new.txt", "554"},  // a file that is not there has no place to resume at
      {"NOOP", "200"},
  };
  for (const auto& [line, code] : exchanges) EXPECT_EQ(c.send(line), code) << ::testing::PrintToString(line);
  EXPECT_EQ(read_text(home / "ten.txt"), "0123456789");
  EXPECT_FALSE(fs::exists(home / "new.txt"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ten.txt", "\xe6\xb5\x8b"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3) << "home, outside, local";
}

// Within the file a resume still works, up to its very end.
TEST_F(FtpServerTest, RestUpToTheEndOfTheFileResumes) {
  start_anonymous();
  write_text(home / "ten.txt", "0123456789");
  auto out = python(R"(
f = connect()
f.storbinary('STOR ten.txt', io.BytesIO(b'AB'), rest=10)
f.storbinary('STOR ten.txt', io.BytesIO(b'x'), rest=3)
b = io.BytesIO(); f.retrbinary('RETR ten.txt', b.write, rest=12); print(repr(b.getvalue()))
attempt(lambda: f.retrbinary('RETR ten.txt', lambda b: None, rest=13))
f.quit()
)");
  EXPECT_EQ(out, "b''\nerror 554\n");
  EXPECT_EQ(read_text(home / "ten.txt"), "012x456789AB");
}

// An upload that replaces a file leaves it whole until the new one is: meanwhile a reader
// of the folder sees the old content, and one that is cut (aborted, reset, stalled) leaves
// the old file as it was, nothing else beside it. A whole one replaces it, mode kept.
TEST_F(FtpServerTest, AnUploadReplacesItsFileOnlyOnceItIsWhole) {
  FtpOptions options;
  options.data_idle_timeout = 700ms;
  start({FtpUser{"", "", true, home, std::string(kAllFtpPerms)}}, options);
  const std::string old_text = "the old content, which stays until the new one is whole";
  write_text(home / "keep.bin", old_text);
  fs::permissions(home / "keep.bin", fs::perms::owner_read | fs::perms::owner_write);
  auto out = python(R"(
import socket, struct
disk = sys.argv[2]
def on_disk():
    with open(disk + '/keep.bin', 'rb') as d:
        return d.read()[:7]
f = connect()
f.voidcmd('TYPE I')
for how in ('abort', 'reset', 'stall'):
    conn = f.transfercmd('STOR keep.bin')
    conn.sendall(b'new' * 100000)
    time.sleep(0.3)
    print(how, 'during', on_disk())
    if how == 'abort':
        f.putcmd('ABOR')
        print(how, code(f), code(f))
        conn.close()
    elif how == 'reset':
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
        conn.close()
        print(how, code(f))
    else:
        print(how, code(f))
        conn.close()
    print(how, 'after', on_disk())
f.storbinary('STOR keep.bin', io.BytesIO(b'whole new content'))
print('whole', on_disk())
f.quit()
)",
                    {home.string()});
  EXPECT_EQ(out,
            "abort during b'the old'\nabort 426 226\nabort after b'the old'\n"
            "reset during b'the old'\nreset 426\nreset after b'the old'\n"
            "stall during b'the old'\nstall 426\nstall after b'the old'\n"
            "whole b'whole n'\n");
  EXPECT_EQ(read_text(home / "keep.bin"), "whole new content");
  EXPECT_EQ(fs::status(home / "keep.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"keep.bin"}) << "no temporary file is left";
}

// A large upload lands byte for byte, whichever way it came from the socket into the file:
// stored, resumed within the file, appended.
TEST_F(FtpServerTest, LargeUploadsLandWholeStoredResumedAndAppended) {
  start_anonymous();
  std::string big;
  big.reserve(9 << 20);
  for (std::uint32_t i = 0; big.size() < (9u << 20); ++i) big.append(reinterpret_cast<const char*>(&i), sizeof i);
  write_text(root / "local" / "big.bin", big);
  write_text(root / "local" / "tail.bin", big.substr(5 << 20));
  write_text(root / "local" / "end.bin", "END");
  EXPECT_EQ(curl({"-T", (root / "local" / "big.bin").string(), url("/big.bin")}).exit_code, 0);
  EXPECT_TRUE(read_text(home / "big.bin") == big) << "stored";
  write_text(home / "resumed.bin", big.substr(0, 5 << 20));
  EXPECT_EQ(curl({"-C", "-", "-T", (root / "local" / "big.bin").string(), url("/resumed.bin")}).exit_code, 0);
  EXPECT_TRUE(read_text(home / "resumed.bin") == big) << "resumed";
  EXPECT_EQ(curl({"--append", "-T", (root / "local" / "end.bin").string(), url("/big.bin")}).exit_code, 0);
  EXPECT_TRUE(read_text(home / "big.bin") == big + "END") << "appended";
}

// A guess is answered only after the pause, with nothing else of that connection read
// meanwhile while other connections are served; the fifth wrong guess ends the connection.
TEST_F(FtpServerTest, PasswordGuessingIsSlowAndEndsAfterFiveFailures) {
  FtpOptions options;
  options.login_failure_delay = 600ms;
  start({FtpUser{"engineer", "right", false, home, std::string(kAllFtpPerms)}}, options);
  Control guesser(server->port()), other(server->port());
  const auto began = std::chrono::steady_clock::now();
  for (int guess = 1; guess <= 4; ++guess) {
    ASSERT_EQ(guesser.send("USER engineer"), "331");
    // Sent together: the second line is read only once the first has its answer.
    asio::write(guesser.socket(), asio::buffer(std::string("PASS wrong\r\nNOOP\r\n")));
    EXPECT_EQ(other.send("NOOP"), "200") << "the other connection waits for nothing";
    EXPECT_FALSE(guesser.readable()) << "guess " << guess << " answered before the pause";
    EXPECT_EQ(guesser.read_reply(), "530");
    EXPECT_EQ(guesser.read_reply(), "200");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4 * 600ms);
  // The right password still works on this connection after four failures...
  EXPECT_EQ(guesser.send("USER engineer"), "331");
  EXPECT_EQ(guesser.send("PASS right"), "230");
  // ...and a fifth failure on a new one is its last.
  Control last(server->port());
  for (int guess = 1; guess <= 5; ++guess) {
    ASSERT_EQ(last.send("USER engineer"), "331") << guess;
    ASSERT_EQ(last.send("PASS wrong"), "530") << guess;
  }
  EXPECT_EQ(last.read_reply(), "closed");
  EXPECT_EQ(other.send("NOOP"), "200");
}

// A client that stops reading a download or sending an upload loses its data connection after
// the data idle time, and its session goes on.
TEST_F(FtpServerTest, AStalledDataConnectionIsClosedAfterTheIdleTime) {
  FtpOptions options;
  options.data_idle_timeout = 700ms;
  start({FtpUser{"", "", true, home, std::string(kAllFtpPerms)}}, options);
  {
    std::ofstream big(home / "big.bin", std::ios::binary);
    std::string block(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) big << block;  // more than any socket buffer holds
  }
  auto out = python(R"(
f = connect()
f.voidcmd('TYPE I')
conn = f.transfercmd('RETR big.bin')  # read nothing of it
print('retr', code(f))
conn.settimeout(20)
got = 0
while True:
    b = conn.recv(1 << 20)
    if not b: break
    got += len(b)
print('closed after', 'part' if got < 64 << 20 else 'all')
conn.close()
conn = f.transfercmd('STOR up.bin')  # send nothing
conn.sendall(b'start')
print('stor', code(f))
conn.close()
print(f.sendcmd('NOOP')[:3])
f.quit()
)");
  EXPECT_EQ(out, "retr 426\nclosed after part\nstor 426\n200\n");
  EXPECT_EQ(read_text(home / "up.bin"), "start");
}

// A listing shows a link by what it leads to while that is inside the shared folder, and
// leaves out links that lead out or nowhere; a name that is not UTF-8 on disk, which no client
// could name back, is left out too, and the session and the server go on.
TEST_F(FtpServerTest, ListingsShowNothingOfWhatLiesOutside) {
  write_text(root / "outside" / "big_secret.bin", std::string(123457, 's'));
  fs::create_directories(home / "sub");
  write_text(home / "sub" / "in.txt", "inside");
  fs::create_symlink(root / "outside" / "big_secret.bin", home / "file_out");
  fs::create_directory_symlink(root / "outside", home / "dir_out");
  fs::create_symlink("../outside/secret.txt", home / "relative_out");
  fs::create_symlink(home / "gone", home / "dangling");
  fs::create_symlink(home / "sub" / "in.txt", home / "file_in");
  write_text(home / std::string("bad\xff.txt"), "x");
  start_anonymous();
  auto out = python(R"(
f = connect()
lines = []
f.retrlines('LIST', lines.append)
for l in sorted(lines, key=lambda l: l.split()[-1]):
    print(l.split()[0][0], l.split()[4], l.split()[-1])
print(sorted(f.nlst()))
print(sorted((n, facts.get('size')) for n, facts in f.mlsd()))
g = connect()
print(g.pwd())
g.quit()
print(f.pwd())
f.quit()
)");
  EXPECT_EQ(out,
            "- 6 file_in\nd 0 sub\n"
            "['file_in', 'sub']\n"
            "[('file_in', '6'), ('sub', None)]\n"
            "/\n/\n");
  EXPECT_EQ(out.find("123457"), std::string::npos);
}

// A program started while the server runs (here a shell's background sleep) inherits nothing of
// it: the listener goes away at the close and a session's end reaches its client.
TEST_F(FtpServerTest, CloseStopsAcceptingButOpenSessionsGoOn) {
  start_anonymous();
  asio::io_context io;
  tcp::socket open_session(io);
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), server->port());
  open_session.connect(at);
  asio::streambuf buf;
  asio::read_until(open_session, buf, "\r\n");
  buf.consume(buf.size());
  ASSERT_EQ(std::system("sleep 3 </dev/null >/dev/null 2>&1 &"), 0);
  server->close();
  std::this_thread::sleep_for(100ms);
  tcp::socket late(io);
  boost::system::error_code ec;
  late.connect(at, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  asio::write(open_session, asio::buffer(std::string("NOOP\r\n")));
  asio::read_until(open_session, buf, "\r\n");
  std::string reply(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  EXPECT_EQ(reply.substr(0, 3), "200");
  buf.consume(buf.size());
  asio::write(open_session, asio::buffer(std::string("QUIT\r\n")));
  asio::read_until(open_session, buf, "\r\n");
  pollfd end{open_session.native_handle(), POLLIN, 0};
  char byte = 0;
  EXPECT_TRUE(::poll(&end, 1, 1000) == 1 && ::recv(open_session.native_handle(), &byte, 1, 0) == 0)
      << "the client sees the session's end at once";
  open_session.close();
  loop.join();  // the loop ends with its last session
  server.reset();
}

}  // namespace
}  // namespace harbix::tools

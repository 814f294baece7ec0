// The platform's replies as the lab's nodes give them (captured under tests/data/vdi) and as a
// broken or hostile node could give them; the checks that stand between remote or typed
// values and the commands they go into.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/validate.h"
#include "vdi/platform.h"
#include "vdi/vdi_db.h"
#include "support/test_data.h"

namespace harbix::vdi {
namespace {

using namespace std::chrono_literals;

std::string sample(const std::string& name) { return test::test_data("vdi/" + name); }

TEST(NovaShowAttr, CapturedLinesGiveTheHostAndTheDomain) {
  EXPECT_EQ(parse_nova_show_attr(sample("nova_show_grep_attr.txt")),
            (InstanceLocation{"deskora-cn1", "instance-00000001"}));
}

TEST(NovaShowAttr, OutputNotInTheFormIsAReplyError) {
  const std::string good_host = "| OS-EXT-SRV-ATTR:host                 | deskora-cn1   |\n";
  const std::string good_hyp = "| OS-EXT-SRV-ATTR:hypervisor_hostname  | deskora-cn1   |\n";
  const struct {
    const char* what;
    std::string output;
  } cases[] = {
      {"no such server", sample("nova_show_missing.txt")},
      {"nothing", ""},
      {"two lines", good_host + good_hyp},
      {"no fields on line 3", good_host + good_hyp + "instance-00000001\n"},
      {"host name with a command", "| OS-EXT-SRV-ATTR:host | cn1;reboot |\n" + good_hyp +
                                       "| OS-EXT-SRV-ATTR:instance_name | instance-00000001 |\n"},
      {"domain with a path", good_host + good_hyp + "| OS-EXT-SRV-ATTR:instance_name | ../../etc/shadow |\n"},
      {"domain with a blank", good_host + good_hyp + "| OS-EXT-SRV-ATTR:instance_name | a b |\n"},
      {"empty host", "| OS-EXT-SRV-ATTR:host |  |\n" + good_hyp + "| OS-EXT-SRV-ATTR:instance_name | i-1 |\n"},
  };
  for (const auto& c : cases) EXPECT_THROW(parse_nova_show_attr(c.output), ReplyError) << c.what;
}

TEST(NovaShowAttr, CommandTakesOnlyAUuid) {
  EXPECT_EQ(nova_show_command("3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01"),
            "source /root/admin.src; nova show 3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01 | grep ATTR");
  for (const char* bad : {"", "3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a0", "3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01;id",
                          "$(id)0000-0000-0000-0000-000000000000", "3f6c1e2a 8b4d 4c71 9e0a 5d2b7f9c1a01"})
    EXPECT_THROW(nova_show_command(bad), std::invalid_argument) << bad;
}

TEST(LibvirtFiles, PathsOfACheckedDomainName) {
  EXPECT_EQ(libvirt_xml_path("instance-0000001f"), "/etc/libvirt/qemu/instance-0000001f.xml");
  EXPECT_EQ(qemu_log_path("instance_00000001"), "/var/log/libvirt/qemu/instance_00000001.log");
  EXPECT_EQ(cat_command(libvirt_xml_path("instance-00000001")), "cat '/etc/libvirt/qemu/instance-00000001.xml'");
  for (const char* bad : {"", "../x", "a/b", "a b", "a;b", "instance-1.xml", "$(id)"}) {
    EXPECT_THROW(libvirt_xml_path(bad), std::invalid_argument) << bad;
    EXPECT_THROW(qemu_log_path(bad), std::invalid_argument) << bad;
  }
  EXPECT_THROW(cat_command("relative/file"), std::invalid_argument);
  EXPECT_THROW(cat_command("/etc/../shadow"), std::invalid_argument);
}

TEST(VncConsoleReply, ContainerInstallationGivesTheHttpsUrlAndThePassword) {
  VncConsole c = parse_vnc_console_reply(sample("vnc_console_docker.txt"), true);
  EXPECT_EQ(c.url, "https://127.0.0.10:6080/vnc_lite.html?token=531850738d5460cfedf994a5edadebfd");
  EXPECT_EQ(c.password, "50692b90");
}

TEST(VncConsoleReply, TraditionalInstallationOpensTheHttpUrlAsHttps) {
  VncConsole c = parse_vnc_console_reply(sample("vnc_console_traditional.txt"), false);
  EXPECT_EQ(c.url, "https://127.0.0.10:6080/vnc_lite.html?token=da9aed6215fa1979202f0e401c271b3d");
  EXPECT_EQ(c.password, "9e71b2c6");
}

// The URL goes to the browser: whatever the node prints, only an https URL with a host leaves
// the parser.
TEST(VncConsoleReply, AnythingButAnHttpsUrlWithAHostIsRefused) {
  auto reply = [](const std::string& url) {
    return "c.compute.get_instance_vnc_console('x')\r\n{u'console': {u'type': u'novnc', u'url': u'" + url +
           "', u'password': u'50692b90', u'port': 5919}}\r\n>>> ";
  };
  const char* bad[] = {"https:///vnc_lite.html",            // no host
                       "https://:6080/x",                   // no host before the port
                       "https://evil.example@127.0.0.10/",  // a user part hiding the host
                       "https://127.0.0.10/x y",            // a blank
                       "https://127.0.0.10/\"onload=x",     // a quote
                       "https://127.0.0.10:99999/",         // no such port
                       "file:///etc/passwd"};               // no https at all
  for (const char* url : bad) EXPECT_THROW(parse_vnc_console_reply(reply(url), true), ReplyError) << url;
  // The traditional kind looks for http://, so an https answer there is not taken either.
  EXPECT_THROW(parse_vnc_console_reply(reply("https://127.0.0.10:6080/x"), false), ReplyError);
  // Only what follows the scheme is kept, so text before it never reaches the browser.
  EXPECT_EQ(parse_vnc_console_reply(reply("javascript:alert(1)//https://h/x"), true).url, "https://h/x");
  EXPECT_EQ(parse_vnc_console_reply(reply("https://[fe80::1]:6080/vnc_lite.html?token=ab"), true).url,
            "https://[fe80::1]:6080/vnc_lite.html?token=ab");
  EXPECT_EQ(parse_vnc_console_reply(reply("https://vnc.deskora.local/vnc_lite.html?token=ab"), true).url,
            "https://vnc.deskora.local/vnc_lite.html?token=ab");
}

TEST(VncConsoleReply, RepliesWithoutTheExpectedPiecesAreReplyErrors) {
  const char* cases[] = {
      "",
      "c.compute.get_instance_vnc_console('x')\r\n",
      "c.compute.get_instance_vnc_console('x')\r\nTraceback (most recent call last):\r\n>>> ",
      "c.compute.get_instance_vnc_console('x')\r\n{u'url': u'https://h/'}\r\n>>> ",
      "c.compute.get_instance_vnc_console('x')\r\n{u'console': {u'url': u'https://h/', u'password', u'port': "
      "1}}\r\n>>> ",
      "c.compute.get_instance_vnc_console('x')\r\n{u'console': {u'url': u'https://h/', u'password': u'', "
      "u'port': 1}}\r\n>>> ",
  };
  for (const char* reply : cases) EXPECT_THROW(parse_vnc_console_reply(reply, true), ReplyError) << reply;
}

// Failures of the inspector's workers are logged, so no error text may carry the password.
TEST(VncConsoleReply, ErrorsNeverQuoteThePassword) {
  const char* replies[] = {
      "x\r\n{u'console': {u'type': u'novnc', u'url': u'ftp://h/x', u'password': u'50692b90', u'port': 5919}}\r\n>>> ",
      "x\r\n{u'console': {u'type': u'novnc', u'password': u'50692b90'}}\r\n>>> ",
      "x\r\n{u'console': u'50692b90'}\r\n>>> ",
  };
  for (const char* reply : replies) {
    try {
      parse_vnc_console_reply(reply, true);
      ADD_FAILURE() << reply;
    } catch (const ReplyError& e) {
      EXPECT_EQ(std::string(e.what()).find("50692b90"), std::string::npos) << e.what();
    }
  }
}

TEST(VncConsoleCall, TakesOnlyAUuid) {
  EXPECT_EQ(vnc_console_call("e741a0c3-6f5d-4249-b081-2d3e4f5a6b06"),
            "c.compute.get_instance_vnc_console('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06')");
  EXPECT_THROW(vnc_console_call("')+__import__('os').system('id')#"), std::invalid_argument);
}

// A node played by a script: each typed line gets its answer in the given chunks; a line
// without answer leaves the node silent.
class ScriptedNode {
 public:
  void answer(std::string line, std::vector<std::string> chunks) { script_.push_back({std::move(line), chunks}); }
  ShellIo io() {
    return {[this](std::string_view text) {
              typed_.emplace_back(text);
              pending_.clear();
              for (const auto& step : script_)
                if (step.first + "\n" == text) pending_.assign(step.second.begin(), step.second.end());
            },
            [this](std::chrono::steady_clock::time_point deadline) -> std::optional<std::string> {
              if (pending_.empty()) {
                std::this_thread::sleep_until(deadline);
                return std::nullopt;
              }
              std::string chunk = pending_.front();
              pending_.pop_front();
              return chunk;
            }};
  }
  std::vector<std::string> typed_;

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> script_;
  std::deque<std::string> pending_;
};

TEST(InterpreterConversation, AnswersInPiecesAreCollectedUpToThePrompt) {
  ScriptedNode node;
  const std::string reply = sample("vnc_console_docker.txt");
  node.answer("python", {"python\r\nPython 3.11.2\r\n>", ">> "});
  node.answer("from nimbroclient.client import client as c", {"from nimbroclient.client import client as c\r\n>>> "});
  node.answer("c.compute.get_instance_vnc_console('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06')",
              {reply.substr(0, 50), reply.substr(50, 100), reply.substr(150)});
  ShellIo io = node.io();
  VncConsole c = query_vnc_console(io, "e741a0c3-6f5d-4249-b081-2d3e4f5a6b06", true, 5s);
  EXPECT_EQ(c.password, "50692b90");
  EXPECT_EQ(node.typed_,
            (std::vector<std::string>{"python\n", "from nimbroclient.client import client as c\n",
                                      "c.compute.get_instance_vnc_console('e741a0c3-6f5d-4249-b081-2d3e4f5a6b06')\n"}));
}

// The console session's second query types "python" into the interpreter that still runs.
TEST(InterpreterConversation, AnInterpreterThatRunsAlreadyAnswersPythonWithAnErrorAndGoesOn) {
  ScriptedNode node;
  node.answer("python", {sample("interpreter_python_again.txt")});
  node.answer("from nimbroclient.client import client as c", {"from nimbroclient.client import client as c\r\n>>> "});
  node.answer("c.compute.get_instance_vnc_console('b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03')",
              {sample("vnc_console_traditional.txt")});
  ShellIo io = node.io();
  EXPECT_EQ(query_vnc_console(io, "b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03", false, 5s).password, "9e71b2c6");
}

TEST(InterpreterConversation, ASilentNodeEndsInAReplyErrorAtTheTimeout) {
  for (const char* silent_after : {"python", "from nimbroclient.client import client as c"}) {
    ScriptedNode node;
    if (std::string(silent_after) != "python") node.answer("python", {"python\r\n>>> "});
    ShellIo io = node.io();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(query_vnc_console(io, "b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03", true, 300ms), ReplyError)
        << silent_after;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
  }
  // An answer that never ends in the prompt is as silent as no answer.
  ScriptedNode node;
  node.answer("python", {"python\r\n", "Python 3.11.2\r\n"});
  ShellIo io = node.io();
  EXPECT_THROW(converse(io, "python", 200ms), ReplyError);
}

TEST(InterpreterConversation, AChannelThatEndsIsAReplyError) {
  ScriptedNode node;
  node.answer("python", {"python\r\n", ""});
  ShellIo io = node.io();
  EXPECT_THROW(converse(io, "python", 5s), ReplyError);
}

TEST(BaseVolumeHost, NodeNameIsThePartBeforeTheFirstAtSign) {
  const std::pair<const char*, const char*> cases[] = {
      {"deskora-cn1@glusterfs#gv0", "deskora-cn1"},
      {"deskora-cn3@glusterfs@2#gv1", "deskora-cn3"},
      {"deskora-cn2", "deskora-cn2"},
      {"@glusterfs#gv0", ""},
      {"", ""},
  };
  for (const auto& [host, node] : cases) EXPECT_EQ(node_name_of_host_string(host), node) << host;
}

TEST(Validators, HostAndDomainNames) {
  for (const char* good : {"deskora-cn1", "a", "node1.deskora.local", "127.0.0.10"})
    EXPECT_TRUE(app::is_host_name(good)) << good;
  for (const char* bad : {"", "-cn1", "cn1-", "cn..1", "cn1.", "cn_1", "cn 1", "cn1;id", "主机"})
    EXPECT_FALSE(app::is_host_name(bad)) << bad;
  for (const char* good : {"instance-0000001f", "instance_1", "A-b_9"}) EXPECT_TRUE(app::is_domain_name(good)) << good;
  const std::string too_long(129, 'a');
  for (const std::string& bad :
       {std::string(), std::string("a.b"), std::string("a/b"), std::string("a b"), std::string("a'b"), too_long})
    EXPECT_FALSE(app::is_domain_name(bad)) << bad;
}

// The mask check and the new CIDR, without a database: the address part stays exactly as it was.
TEST(SubnetMask, NewCidrOrRefusal) {
  const struct {
    const char* cidr;
    const char* mask;
    std::optional<std::string> want;
  } cases[] = {
      {"10.0.0.0/24", "255.255.0.0", "10.0.0.0/16"},      {"10.1.2.0/24", "255.255.0.0", "10.1.2.0/16"},
      {"10.0.0.0/24", "255.255.255.255", "10.0.0.0/32"},  {"10.0.0.0/24", "128.0.0.0", "10.0.0.0/1"},
      {"10.0.0.0", "255.255.255.0", "10.0.0.0/24"},       {"10.0.0.0/24", "255.0.255.0", std::nullopt},
      {"10.0.0.0/24", "0.0.0.0", std::nullopt},           {"10.0.0.0/24", "255.255.256.0", std::nullopt},
      {"10.0.0.0/24", "255.255.0", std::nullopt},         {"10.0.0.0/24", "24", std::nullopt},
      {"10.0.0.0/24", "255.255.0.0; drop", std::nullopt}, {"10.0.0.0/24", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(subnet_cidr_for_mask(c.cidr, c.mask), c.want) << c.cidr << " " << c.mask;
}

TEST(Cells, ShownAsThePagesShowThem) {
  EXPECT_EQ(cell_text(Cell{Null{}}), "");
  EXPECT_EQ(cell_text(Cell{std::int64_t{-42}}), "-42");
  EXPECT_EQ(cell_text(Cell{std::string("张三")}), "张三");
  EXPECT_EQ(cell_text(Cell{DateTime{2026, 12, 14, 8, 10, 7}}), "2026-12-14 08:10:07");
  EXPECT_TRUE(is_null(Cell{Null{}}));
  EXPECT_FALSE(is_null(Cell{std::string()}));
}

}  // namespace
}  // namespace harbix::vdi

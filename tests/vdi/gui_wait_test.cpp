// Each blocking call of the SSH core, the database access and the HTTP client, made on the GUI
// thread, aborts the test build at once, naming the call: before it connects, asks or waits.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/gui_thread.h"
#include "ssh/ssh_client.h"
#include "vdi/log_download.h"
#include "vdi/vdi_db.h"

namespace harbix {
namespace {

struct BlockingCall {
  const char* name;
  std::function<void()> call;
};

TEST(GuiWaitDeathTest, EveryBlockingCallOnTheGuiThreadAbortsNamingItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A port nobody listens on: were the guard missing, each call would fail (or time out)
  // instead of aborting, and the test would say so.
  auto session = std::make_shared<ssh::sshClient>("127.0.0.1", 9, "nobody", "");
  auto db = std::make_shared<vdi::vdi_db>();
  const BlockingCall calls[] = {
      {"sshClient::connect", [&] { session->connect(1); }},
      {"sshClient::recv", [&] { session->recv("true"); }},
      {"sshClient::server_recv", [&] { session->server_recv("true"); }},
      {"sshClient::linkok", [&] { session->linkok(); }},
      {"sshClient::get_sftp", [&] { session->get_sftp(); }},
      {"vdi_db::connect", [&] { db->connect(); }},
      {"vdi_db::cmd", [&] { db->get_jobs(std::nullopt); }},
      {"vdi::http_get", [&] { vdi::http_get("http://127.0.0.1:9/harbix/loglist.json"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(
        {
          app::register_gui_thread();
          try {
            call();
          } catch (...) {
          }
        },
        std::string("blocking call ") + name + " on the GUI thread");
  }
}

}  // namespace
}  // namespace harbix

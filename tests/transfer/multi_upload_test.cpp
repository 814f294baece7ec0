// "上传至全部会话" on the lab: four registered sessions, one of them on a stopped host; the
// three live hosts each get a host row with one child row per file, the remote folders made
// top-down before their files, empty files created, every file byte-exact.
#include <fstream>
#include <set>

#include "transfer/transfer_fixture.h"
#include "transfer/upload_task.h"
#include "workspace/saved_name.h"

namespace harbix::transfer::test {
namespace {

namespace fs = std::filesystem;

class MultiUpload : public TransferLab {
 protected:
  void TearDown() override {
    if (stopped_) {
      lab_host("start", "client");
      try {
        stopped_client_->connect();  // so that its test folder is removed too
      } catch (const std::exception&) {
      }
    }
    TransferLab::TearDown();
  }
  void put(const fs::path& p, std::size_t n, unsigned seed) {
    fs::create_directories(p.parent_path());
    std::mt19937 gen(seed);
    std::string data(n, '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    write_file(p, data);
  }
  bool stopped_ = false;
  std::shared_ptr<ssh::sshClient> stopped_client_;
};

TEST_F(MultiUpload, FourSessionsOneStoppedGiveThreeHostRowsWithEveryFileByteExact) {
  REQUIRE_LAB_HERE();
  std::vector<std::pair<std::string, std::shared_ptr<ssh::sshClient>>> registry;
  for (const char* name : {"LAB_CONTROLLER", "LAB_COMPUTE1", "LAB_COMPUTE3", "LAB_CLIENT"}) {
    auto s = session(env[name]);
    use_host(s);
    registry.emplace_back(env[name], s);
  }
  const fs::path root = local_ / "pane";
  put(root / "drop/a.bin", 3u << 20, 1);
  put(root / "drop/empty", 0, 2);
  put(root / "drop/s1/b b.txt", 300000, 3);
  put(root / "drop/s1/deep/中文 'q'.log", 5000, 4);
  put(root / "drop/s2/empty too", 0, 5);
  put(root / "top.bin", 777, 6);
  const std::set<std::string> want = {"drop/a.bin",        "drop/empty", "drop/s1/b b.txt", "drop/s1/deep/中文 'q'.log",
                                      "drop/s2/empty too", "top.bin"};

  stopped_client_ = registry.back().second;
  lab_host("stop", "client");
  stopped_ = true;
  ASSERT_TRUE(eventually([&] { return !registry.back().second->linkok(); }, 10s));
  auto live = live_sessions(registry);
  ASSERT_EQ(live.size(), 3u);

  auto entries = walk_dropped({root / "drop", root / "top.bin"});
  TaskManager manager(2);
  std::vector<std::shared_ptr<upload_task>> tasks;
  for (const auto& s : live) {
    auto t = std::make_shared<upload_task>(s, entries, recorder_);
    t->set_roots(root, dir_);
    ASSERT_EQ(t->children().size(), want.size()) << "one child row per file";
    EXPECT_EQ(t->total_size(), (3u << 20) + 300000 + 5000 + 777);
    tasks.push_back(t);
    manager.add_task(t);
  }
  EXPECT_EQ(tasks[2]->status(), Status::waiting);
  ASSERT_TRUE(eventually(
      [&] { return std::all_of(tasks.begin(), tasks.end(), [](auto& t) { return t->status() == Status::finished; }); },
      120s));

  for (const auto& t : tasks) {
    SCOPED_TRACE(t->conn()->host.get());
    EXPECT_EQ(recorder_->statuses(t->id()), (std::vector<std::string>{"进行中", "进行中", "完成"}));
    std::set<std::string> sent;
    for (const auto& c : t->children()) {
      std::string rel = c.remote.substr(dir_.size() + 1);
      sent.insert(rel);
      EXPECT_EQ(remote_sha256(*t->conn(), c.remote), local_sha256(c.local)) << rel;
      auto rows = recorder_->rows(t->id());
      auto last = std::find_if(rows.rbegin(), rows.rend(), [&](const RowUpdate& r) {
        return r.child == workspace::path_utf8(c.local) && r.status;
      });
      ASSERT_NE(last, rows.rend()) << rel;
      EXPECT_EQ(last->status, "完成");
      EXPECT_EQ(last->progress, "100%");
    }
    EXPECT_EQ(sent, want);
    EXPECT_EQ(t->conn()->recv("cd " + app::shell_quote(dir_) + " && find . -type f | wc -l"), "6\n");
  }
}

}  // namespace
}  // namespace harbix::transfer::test

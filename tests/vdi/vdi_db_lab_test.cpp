// vdi_db against the lab's MariaDB: every statement of the catalogue on fixtures A and B with
// the rows it must return, the typed cells, the writes matching names literally, the rollback
// of an action whose second statement fails, the lock under threads, and the large fixture.
// Tests that write put the rows back; the fixture switch and the large fixture are undone too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/globals.h"
#include "ssh/lab_env.h"
#include "vdi/catalogue.h"
#include "vdi/vdi_db.h"

namespace harbix::vdi {
namespace {

using test::LabEnv;

const LabEnv& env() { return LabEnv::get(); }

bool db_reachable() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(env().port("LAB_MYSQL_PORT")));
  ::inet_pton(AF_INET, env()["LAB_MYSQL_HOST"].c_str(), &a.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int lab(const std::string& args) {
  return std::system((std::string(HARBIX_SOURCE_DIR) + "/scripts/lab " + args + " >/dev/null").c_str());
}

std::unique_ptr<vdi_db> open_db() {
  vdi_db::Account account;
  account.port = static_cast<unsigned>(env().port("LAB_MYSQL_PORT"));
  account.user = env()["LAB_MYSQL_USER"];
  account.password = [] { return env()["LAB_MYSQL_PWD"]; };
  auto db = std::make_unique<vdi_db>(account);
  db->set_host(env()["LAB_MYSQL_HOST"]);
  db->connect();
  return db;
}

// A cell as the tables below write it: numbers bare, text in quotes, NULL, @date-time.
std::string render(const Cell& c) {
  if (is_null(c)) return "NULL";
  if (std::holds_alternative<std::int64_t>(c)) return cell_text(c);
  if (std::holds_alternative<DateTime>(c)) return "@" + cell_text(c);
  return "'" + cell_text(c) + "'";
}
std::vector<std::string> render(const Rows& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) line += (i ? "|" : "") + render(r[i]);
    out.push_back(line);
  }
  return out;
}

// {CTL}, {CN1}, ... and {CTL_NAME}, {CN1_NAME}, ... as the lab runs them.
std::string lab_text(std::string s) {
  const std::pair<const char*, const char*> names[] = {{"{CTL_NAME}", "LAB_CONTROLLER_NAME"},
                                                       {"{CN1_NAME}", "LAB_COMPUTE1_NAME"},
                                                       {"{CN2_NAME}", "LAB_COMPUTE2_NAME"},
                                                       {"{CN3_NAME}", "LAB_COMPUTE3_NAME"},
                                                       {"{CTL}", "LAB_CONTROLLER"},
                                                       {"{CN1}", "LAB_COMPUTE1"},
                                                       {"{CN2}", "LAB_COMPUTE2"},
                                                       {"{CN3}", "LAB_COMPUTE3"}};
  for (const auto& [key, name] : names)
    for (std::size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, std::string(key).size(), env()[name]);
  return s;
}
std::vector<std::string> lab_rows(std::initializer_list<const char*> rows) {
  std::vector<std::string> out;
  for (const char* r : rows) out.push_back(lab_text(r));
  return out;
}

// Rows ordered by their first cell's text, as "order by ip" orders the lab's addresses.
std::vector<std::string> by_address(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class VdiDbLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env()["LAB_MYSQL_HOST"].empty() || !db_reachable())
      GTEST_FAIL() << "the lab's database is not running: start the lab with scripts/lab up (or run scripts/test)";
    db_ = open_db();
  }
  std::string one(const std::string& statement, const Params& p) {
    auto other = open_db();  // a connection of its own sees only what was committed
    Rows rows = other->cmd(statement, p);
    return rows.empty() ? "(none)" : render(rows)[0];
  }
  std::unique_ptr<vdi_db> db_;
};

struct Case {
  const char* name;
  std::function<Rows(vdi_db&)> run;
  std::vector<std::string> a, b;  // rows on fixture A and on fixture B
  bool ordered = true;            // false: the statement fixes no order
};

const char* kTpl1 = "'3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01'";

std::string nodes_controller_row() { return lab_text("'{CTL}'|'{CTL_NAME}'|'0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10'"); }

std::vector<Case> catalogue_cases() {
  const auto nodes = by_address(lab_rows({"'{CTL}'|'{CTL_NAME}'|'0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10'",
                                          "'{CN1}'|'{CN1_NAME}'|'1c4f6b8d-ae20-4f3b-9c5d-7e9f1a3b5d11'",
                                          "'{CN2}'|'{CN2_NAME}'|'2d5a7c9e-bf31-4a4c-8d6e-8f0a2b4c6e12'",
                                          "'{CN3}'|'{CN3_NAME}'|'3e6b8daf-c042-4b5d-9e7f-9a1b3c5d7f13'"}));
  std::vector<std::string> computes_b(nodes);
  computes_b.erase(std::find(computes_b.begin(), computes_b.end(), nodes_controller_row()));
  const auto names = by_address(
      lab_rows({"'{CTL}'|'{CTL_NAME}'", "'{CN1}'|'{CN1_NAME}'", "'{CN2}'|'{CN2_NAME}'", "'{CN3}'|'{CN3_NAME}'"}));
  const auto hostnames_b =
      lab_rows({"'{CN1}'|'{CN1_NAME}'", "'{CN2}'|'{CN2_NAME}'", "'{CN2}'|'{CN2_NAME}'", "'{CN3}'|'{CN3_NAME}'"});
  std::vector<std::string> hostnames_a(hostnames_b);
  hostnames_a.push_back(lab_text("'{CTL}'|'{CTL_NAME}'"));
  const std::vector<std::string> images = {
      "1|'win10-edu'|1|'x86'", "2|'win7-personal'|2|'x86'", "3|'uos-lab'|3|'arm'",    "4|'win10-sysdesk'|4|'x86'",
      "5|'kylin-edu'|1|'arm'", "8|'win10-o'neil'|2|'x86'",  "9|'麒麟'教学版'|1|'arm'"};
  const std::vector<std::string> users = {"8|'vemu-locked'|'锁定用户'", "7|'陈'明'|'陈明'", "6|'zhaoliu'|'赵六'",
                                          "4|'o'brien'|'O'Brien'",      "2|'lisi'|'李四'",  "1|'zhangsan'|'张三'"};
  const std::vector<std::string> scenes = {"5|'305'实训'|'305实验室'", "2|'软件实训'|'202机房'",
                                           "1|'计算机一班'|'101教室'"};
  const std::vector<std::string> bcache =
      lab_rows({"'{CN1}'|'{CN1_NAME}'|'sde'|'/dev/sdb'", "'{CN1}'|'{CN1_NAME}'|'sde'|'/dev/sdc'",
                "'{CN2}'|'{CN2_NAME}'|'sde'|'/dev/sdb'", "'{CN2}'|'{CN2_NAME}'|'sde'|'/dev/sdc'",
                "'{CN3}'|'{CN3_NAME}'|'sdd'|'/dev/sdb'", "'{CN3}'|'{CN3_NAME}'|'sdd'|'/dev/sdc'"});
  const std::vector<std::string> gfs_nodes =
      lab_rows({"'{CN1}'|'{CN1_NAME}'|'gfs-pool-01'", "'{CN2}'|'{CN2_NAME}'|'gfs-pool-01'",
                "'{CN3}'|'{CN3_NAME}'|'gfs-pool-02'"});
  const std::vector<std::string> volumes = {
      "'默认资源池'|'gv0'|'/gluster/mnt/gv0'|'7b8c9d0e-0001-4f1a-9b2c-3d4e5f6a7b01'",
      "'lab-pool'|'gv1'|'/gluster/mnt/gv1'|'7b8c9d0e-0002-4f1a-9b2c-3d4e5f6a7b02'"};
  const std::vector<std::string> bases =
      lab_rows({"'{CN1_NAME}@glusterfs#gv0'|'a0b1c2d3-0001-4e5f-8a6b-7c8d9e0f1a01'",
                "'{CN2_NAME}@glusterfs#gv0'|'a0b1c2d3-0002-4e5f-8a6b-7c8d9e0f1a02'",
                "'{CN3_NAME}@glusterfs#gv1'|'a0b1c2d3-0003-4e5f-8a6b-7c8d9e0f1a03'"});
  const std::vector<std::string> subnets = {"'5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01'|'data-net-a'|'10.0.0.0/24'",
                                            "'5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02'|'data-net-b'|'10.1.2.0/24'",
                                            "'5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04'|'冻结网络'|'10.3.0.0/24'"};
  const std::vector<std::string> jobs2 = {"60|'sync_instance_status'|@2026-12-14 18:00:00",
                                          "59|'rebuild_scene_desktops'|@2026-12-14 17:50:53"};
  const std::vector<std::string> pools = {"'101教室'", "'202机房'", "'305实验室'"};
  const std::string ctl_compute = lab_text(
      "'0b3e5a7c-9d1f-4e2a-8b4c-6d8e0f2a4c10'|'{CTL_NAME}'|'{CTL_NAME}'|'{CTL}'|'compute'|'active'|"
      "@2026-09-01 09:00:00|0");
  const std::vector<std::string> none;
  std::vector<Case> cases = {
      // Without the node's id, which counts the node sets loaded so far.
      {"get_controller_as_compute",
       [](vdi_db& d) {
         Rows rows = d.get_controller_as_compute();
         for (Row& r : rows) r.erase(r.begin());
         return rows;
       },
       {ctl_compute},
       none},
      {"get_controllers",
       [](vdi_db& d) { return d.get_controllers(); },
       {nodes_controller_row()},
       {nodes_controller_row()}},
      {"get_compute_nodes", [](vdi_db& d) { return d.get_compute_nodes(); }, nodes, computes_b},
      {"get_node_names", [](vdi_db& d) { return d.get_node_names(); }, names, names},
      {"get_compute_hostnames", [](vdi_db& d) { return d.get_compute_hostnames(); }, hostnames_a, hostnames_b, false},
      {"get_images", [](vdi_db& d) { return d.get_images(); }, images, images},
      {"get_template_instance(1) with a data disk",
       [](vdi_db& d) { return d.get_template_instance(1); },
       {kTpl1},
       {kTpl1}},
      {"get_template_instance(2) without",
       [](vdi_db& d) { return d.get_template_instance(2); },
       {"'7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02'"},
       {"'7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02'"}},
      {"get_template_instance(3) no vnc", [](vdi_db& d) { return d.get_template_instance(3); }, none, none},
      {"get_template_instance(9) no vnc", [](vdi_db& d) { return d.get_template_instance(9); }, none, none},
      {"get_personal_users", [](vdi_db& d) { return d.get_personal_users(); }, users, users},
      {"get_inst_UUID_from_userID(1) two desktops",
       [](vdi_db& d) { return d.get_inst_UUID_from_userID(1); },
       {"'b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03'", "'c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04'"},
       {"'b41e7d90-3c2a-4f16-8d5e-9a0b1c2d3e03'", "'c52f8ea1-4d3b-4027-9e6f-0b1c2d3e4f04'"},
       false},
      {"get_inst_UUID_from_userID(2) not the template's",
       [](vdi_db& d) { return d.get_inst_UUID_from_userID(2); },
       {"'d6309fb2-5e4c-4138-af70-1c2d3e4f5a05'"},
       {"'d6309fb2-5e4c-4138-af70-1c2d3e4f5a05'"}},
      {"get_inst_UUID_from_userID(7) none", [](vdi_db& d) { return d.get_inst_UUID_from_userID(7); }, none, none},
      {"get_teaching_scenes", [](vdi_db& d) { return d.get_teaching_scenes(); }, scenes, scenes},
      {"get_scene_instances(1)",
       [](vdi_db& d) { return d.get_scene_instances(1); },
       {"'f852b1d4-7a6e-435a-8192-3e4f5a6b7c07'", "'e741a0c3-6f5d-4249-b081-2d3e4f5a6b06'"},
       {"'f852b1d4-7a6e-435a-8192-3e4f5a6b7c07'", "'e741a0c3-6f5d-4249-b081-2d3e4f5a6b06'"}},
      {"get_scene_instances(5) empty", [](vdi_db& d) { return d.get_scene_instances(5); }, none, none},
      {"get_pool_names", [](vdi_db& d) { return d.get_pool_names(); }, pools, pools, false},
      {"get_pool_id", [](vdi_db& d) { return d.get_pool_id("202机房"); }, {"2"}, {"2"}},
      {"get_pool_id of a deleted pool", [](vdi_db& d) { return d.get_pool_id("旧机房"); }, none, none},
      {"get_base_from_imageID",
       [](vdi_db& d) { return d.get_base_from_imageID("51a2b3c4-aaaa-4d5e-8f60-71829304a501"); }, bases, bases},
      {"get_base_from_imageID unknown", [](vdi_db& d) { return d.get_base_from_imageID("Null"); }, none, none},
      {"get_bcache_info", [](vdi_db& d) { return d.get_bcache_info(); }, bcache, bcache, false},
      {"get_gfs_volume_info", [](vdi_db& d) { return d.get_gfs_volume_info(); }, volumes, volumes, false},
      {"get_gfs_node", [](vdi_db& d) { return d.get_gfs_node(); }, gfs_nodes, gfs_nodes},
      {"get_jobs(2)", [](vdi_db& d) { return d.get_jobs(2); }, jobs2, jobs2},
      {"get_subnets", [](vdi_db& d) { return d.get_subnets(); }, subnets, subnets, false},
  };
  return cases;
}

TEST_F(VdiDbLab, EveryCatalogueStatementOnFixturesAAndB) {
  const std::string before = env()["LAB_FIXTURE"].empty() ? "A" : env()["LAB_FIXTURE"];
  struct PutBack {
    std::string fixture;
    ~PutBack() { lab("fixture " + fixture); }
  } put_back{before};
  for (const char* fixture : {"A", "B"}) {
    ASSERT_EQ(lab(std::string("fixture ") + fixture), 0);
    db_->connect();
    for (const Case& c : catalogue_cases()) {
      std::vector<std::string> got = render(c.run(*db_));
      std::vector<std::string> want = std::string(fixture) == "A" ? c.a : c.b;
      if (!c.ordered) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want) << c.name << " on fixture " << fixture;
    }
    // The desktop of scene 1 runs on the controller in A and on the first compute node in B.
    EXPECT_EQ(db_->get_inst_info("e741a0c3-6f5d-4249-b081-2d3e4f5a6b06").host,
              env()[std::string(fixture) == "A" ? "LAB_CONTROLLER" : "LAB_COMPUTE1"]);
  }
}

TEST_F(VdiDbLab, InstInfoWithOneAndThreeVolumesAndANullImage) {
  EXPECT_EQ(db_->get_inst_info("7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02"),
            (InstInfo{"tpl-win7-personal", "7a2d4c6e-1f3b-4a58-b9c0-2e4f6a8b0c02", env()["LAB_COMPUTE2"],
                      "9d0e1f2a-0003-4b3c-8d4e-5f6a7b8c9d03", "Null", "73c4d5e6-cccc-4f70-a182-93a4b526c703", "Null"}));
  // Three volumes: the second is the data disk, the third (no image) is ignored.
  EXPECT_EQ(db_->get_inst_info("d6309fb2-5e4c-4138-af70-1c2d3e4f5a05"),
            (InstInfo{"lisi-desk01", "d6309fb2-5e4c-4138-af70-1c2d3e4f5a05", env()["LAB_COMPUTE2"],
                      "9d0e1f2a-0007-4b3c-8d4e-5f6a7b8c9d07", "9d0e1f2a-0008-4b3c-8d4e-5f6a7b8c9d08",
                      "73c4d5e6-cccc-4f70-a182-93a4b526c703", "84d5e6f7-dddd-4081-b293-a4b5c637d804"}));
  // A data disk without image: NULL comes back as an empty value, not as an error.
  EXPECT_EQ(db_->get_inst_info("1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09"),
            (InstInfo{"tpl-win10-sysdesk", "1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09", env()["LAB_COMPUTE3"],
                      "9d0e1f2a-0015-4b3c-8d4e-5f6a7b8c9d15", "9d0e1f2a-0016-4b3c-8d4e-5f6a7b8c9d16",
                      "95e6f708-eeee-4192-83a4-b5c6d748e905", ""}));
  Rows raw = db_->cmd(sql::inst_volumes, {std::string("1a74d3f6-9c80-457c-a3b4-5a6b7c8d9e09")});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_TRUE(is_null(raw[1][1]));
  // No such live instance (a deleted one, an unknown one): the call fails.
  EXPECT_THROW(db_->get_inst_info("3c96f518-bea2-479e-85d6-7c8d9e0f1a11"), DbError);
  EXPECT_THROW(db_->get_inst_info("00000000-0000-0000-0000-000000000000"), DbError);
}

TEST_F(VdiDbLab, JobsWithAndWithoutACount) {
  auto ids = [](const Rows& rows) {
    std::vector<std::int64_t> out;
    for (const Row& r : rows) out.push_back(std::get<std::int64_t>(r[0]));
    return out;
  };
  std::vector<std::int64_t> all(60);
  for (int i = 0; i < 60; ++i) all[i] = 60 - i;
  Rows every = db_->get_jobs();
  EXPECT_EQ(ids(every), all);
  ASSERT_FALSE(every.empty());
  EXPECT_TRUE(std::holds_alternative<DateTime>(every[0][2]));
  EXPECT_EQ(ids(db_->get_jobs(50)), std::vector<std::int64_t>(all.begin(), all.begin() + 50));
  EXPECT_EQ(ids(db_->get_jobs(1)), std::vector<std::int64_t>{60});
  EXPECT_EQ(ids(db_->get_jobs(500)), all);
  EXPECT_THROW(db_->get_jobs(0), std::invalid_argument);
}

TEST_F(VdiDbLab, WritesMatchNamesWithQuotesLiterally) {
  const std::string status = "select status from brann_console.images where id=?";
  const std::string pwd = "select password from brann_console.user_edu where id=?";
  const std::string vemu = "select password from vemu.vemu_user where account=?";
  const std::string old_hash = "'e10adc3949ba59abbe56e057f20f883e'";
  const std::string hash = env()["LAB_RESET_PWD_HASH"];
  struct PutBack {
    VdiDbLab* t;
    ~PutBack() {
      auto d = open_db();
      d->write_action([&] {
        d->cmd("update brann_console.images set status='error' where id in (3,8)");
        d->cmd("update brann_console.user_edu set password='e10adc3949ba59abbe56e057f20f883e' where id in (1,2,4,7)");
        d->cmd(
            "update vemu.vemu_user set password='e10adc3949ba59abbe56e057f20f883e' where account in "
            "('zhangsan','lisi','o''brien','陈''明')");
      });
    }
  } put_back{this};

  // Names that would change a spliced statement change nothing here.
  db_->reset_image_status("x' or '1'='1");
  db_->reset_user_password({"' or 1=1 -- ", "zhangsan' -- "}, hash);
  EXPECT_EQ(one(status, {std::int64_t{3}}), "'error'");
  EXPECT_EQ(one(pwd, {std::int64_t{1}}), old_hash);

  db_->reset_image_status("win10-o'neil");
  EXPECT_EQ(one(status, {std::int64_t{8}}), "'alive'");
  EXPECT_EQ(one(status, {std::int64_t{3}}), "'error'");

  db_->reset_user_password({"o'brien", "陈'明"}, hash);
  EXPECT_EQ(one(pwd, {std::int64_t{4}}), "'" + hash + "'");
  EXPECT_EQ(one(pwd, {std::int64_t{7}}), "'" + hash + "'");
  EXPECT_EQ(one(vemu, {std::string("o'brien")}), "'" + hash + "'");
  EXPECT_EQ(one(vemu, {std::string("陈'明")}), "'" + hash + "'");
  EXPECT_EQ(one(pwd, {std::int64_t{1}}), old_hash);
  EXPECT_EQ(one(pwd, {std::int64_t{2}}), old_hash);

  // Not an MD5 text: refused before anything is sent.
  EXPECT_THROW(db_->reset_user_password({"lisi"}, "Lab-re5et.Pw"), std::invalid_argument);
  EXPECT_EQ(one(pwd, {std::int64_t{2}}), old_hash);
}

// The second statement fails (the lab's triggers refuse vemu-locked's row in vemu and the
// frozen subnet's row in neutron): the first must not stay pending, or the next action's commit
// would write it.
TEST_F(VdiDbLab, AFailingSecondStatementRollsBackTheFirst) {
  const std::string pwd = "select password from brann_console.user_edu where name=?";
  const std::string old_hash = "'e10adc3949ba59abbe56e057f20f883e'";
  struct PutBack {
    ~PutBack() {
      auto d = open_db();
      d->write_action([&] {
        d->cmd("update brann_console.user_edu set password='e10adc3949ba59abbe56e057f20f883e' where id in (2,8)");
        d->cmd("update vemu.vemu_user set password='e10adc3949ba59abbe56e057f20f883e' where account='lisi'");
        d->cmd("update brann_console.subnets set netmask='255.255.255.0', cidr='10.3.0.0/24' where id=4");
        d->cmd("update brann_console.images set status='error' where id=3");
      });
    }
  } put_back;

  try {
    db_->reset_user_password({"lisi", "vemu-locked"}, env()["LAB_RESET_PWD_HASH"]);
    ADD_FAILURE() << "the locked account's update did not fail";
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "lab: vemu refuses changes of this account");
  }
  EXPECT_THROW(db_->set_subnet_mask("5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04", "10.3.0.0/24", "255.255.0.0"), DbError);
  // Seen on the same connection, and after another action committed on it.
  EXPECT_EQ(render(db_->cmd(pwd, {std::string("lisi")})), std::vector<std::string>{old_hash});
  db_->reset_image_status("uos-lab");
  for (const char* name : {"lisi", "vemu-locked"}) EXPECT_EQ(one(pwd, {std::string(name)}), old_hash) << name;
  EXPECT_EQ(one("select netmask, cidr from brann_console.subnets where uuid=?",
                {std::string("5e6f7a8b-0004-4c2d-9e3f-4a5b6c7d8e04")}),
            "'255.255.255.0'|'10.3.0.0/24'");
}

TEST_F(VdiDbLab, SubnetMaskTableInBothSchemas) {
  const std::string console = "select netmask, cidr from brann_console.subnets where uuid=?";
  const std::string neutron = "select cidr from neutron.subnets where id=?";
  const std::string a = "5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01", b = "5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02";
  struct PutBack {
    ~PutBack() {
      auto d = open_db();
      d->write_action([&] {
        d->cmd("update brann_console.subnets set netmask='255.255.255.0', cidr='10.0.0.0/24' where id=1");
        d->cmd("update brann_console.subnets set netmask='255.255.255.0', cidr='10.1.2.0/24' where id=2");
        d->cmd("update neutron.subnets set cidr='10.0.0.0/24' where id='5e6f7a8b-0001-4c2d-9e3f-4a5b6c7d8e01'");
        d->cmd("update neutron.subnets set cidr='10.1.2.0/24' where id='5e6f7a8b-0002-4c2d-9e3f-4a5b6c7d8e02'");
      });
    }
  } put_back;
  std::vector<std::pair<std::string, Params>> logged;
  db_->set_write_log([&](std::string_view s, const Params& p) { logged.emplace_back(std::string(s), p); });

  EXPECT_EQ(db_->set_subnet_mask(a, "10.0.0.0/24", "255.255.0.0"), "10.0.0.0/16");
  EXPECT_EQ(one(console, {a}), "'255.255.0.0'|'10.0.0.0/16'");
  EXPECT_EQ(one(neutron, {a}), "'10.0.0.0/16'");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].first, sql::set_console_subnet);
  EXPECT_EQ(logged[1].first, sql::set_neutron_subnet);
  EXPECT_EQ(logged[1].second, (Params{std::string("10.0.0.0/16"), a}));

  EXPECT_EQ(db_->set_subnet_mask(b, "10.1.2.0/24", "255.255.0.0"), "10.1.2.0/16");
  EXPECT_EQ(one(console, {b}), "'255.255.0.0'|'10.1.2.0/16'");
  EXPECT_EQ(one(neutron, {b}), "'10.1.2.0/16'");

  for (const char* bad : {"255.0.255.0", "0.0.0.0"}) {
    EXPECT_THROW(db_->set_subnet_mask(a, "10.0.0.0/16", bad), std::invalid_argument) << bad;
    EXPECT_EQ(one(console, {a}), "'255.255.0.0'|'10.0.0.0/16'") << bad;
  }
  EXPECT_EQ(logged.size(), 4u);  // the refused masks sent nothing

  EXPECT_EQ(db_->set_subnet_mask(a, "10.0.0.0/16", "255.255.255.255"), "10.0.0.0/32");
  EXPECT_EQ(one(console, {a}), "'255.255.255.255'|'10.0.0.0/32'");
  EXPECT_EQ(one(neutron, {a}), "'10.0.0.0/32'");
}

TEST_F(VdiDbLab, SceneMovesToAnExistingClassroomOnly) {
  const std::string pool = "select pool_id from brann_console.mode where id=5";
  struct PutBack {
    ~PutBack() {
      auto d = open_db();
      d->write_action([&] { d->cmd("update brann_console.mode set pool_id=3 where id=5"); });
    }
  } put_back;
  db_->set_scene_pool("305'实训", "101教室");
  EXPECT_EQ(one(pool, {}), "1");
  EXPECT_THROW(db_->set_scene_pool("305'实训", "旧机房"), DbError);
  EXPECT_THROW(db_->set_scene_pool("305'实训", "no such room"), DbError);
  EXPECT_EQ(one(pool, {}), "1");
}

// The program's own object: port 3306, the account "deskora", and the MySQL password of the
// shared state read at every connect.
TEST_F(VdiDbLab, DefaultAccountReadsThePasswordFromTheSharedStateAtEveryConnect) {
  if (env()["LAB_MYSQL_PORT"] != "3306" || env()["LAB_MYSQL_USER"] != "deskora") GTEST_SKIP() << "not the default";
  vdi_db db;
  db.set_host(env()["LAB_MYSQL_HOST"]);
  app::globals.vdi_mysql_pwd = std::string("stale-password");
  EXPECT_THROW(db.connect(), DbError);
  app::globals.vdi_mysql_pwd = env()["LAB_MYSQL_PWD"];
  db.connect();
  EXPECT_EQ(db.get_images().size(), 7u);
  app::globals.vdi_mysql_pwd = std::string();
}

TEST_F(VdiDbLab, ConnectFailuresCarryTheLibraryTextAndLeaveNothingOpen) {
  vdi_db::Account account;
  account.user = env()["LAB_MYSQL_USER"];
  account.password = [] { return std::string("not-the-password"); };
  vdi_db wrong(account);
  wrong.set_host(env()["LAB_MYSQL_HOST"]);
  try {
    wrong.connect();
    ADD_FAILURE() << "a wrong password connected";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Access denied"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("not-the-password"), std::string::npos);
  }
  EXPECT_FALSE(wrong.connected());
  wrong.disconnect();  // after a failed connect: nothing to do
  EXPECT_THROW(wrong.cmd(sql::get_images), std::logic_error);

  vdi_db refused(account);
  refused.set_host(env()["LAB_REFUSED"]);
  try {
    refused.connect();
    ADD_FAILURE() << "connected to an address where nothing listens";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Can't connect"), std::string::npos) << e.what();
  }

  // A server that accepts the connection and never speaks (the lab's silent host) fails the
  // connect at its timeout instead of holding the lock for ever.
  vdi_db::Account silent_account = account;
  silent_account.port = static_cast<unsigned>(env().port("LAB_SSH_PORT"));
  silent_account.connect_timeout = 2;
  silent_account.io_timeout = 2;
  vdi_db silent(silent_account);
  silent.set_host(env()["LAB_SILENT"]);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(silent.connect(), DbError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(silent.connected());

  // A second connect replaces the connection.
  const auto id = db_->cmd("select connection_id()");
  db_->connect();
  EXPECT_NE(render(db_->cmd("select connection_id()")), render(id));
  db_->disconnect();
  EXPECT_FALSE(db_->connected());
  db_->disconnect();
}

// Statements of several threads on the one connection, while another thread replaces it:
// without the lock the client library's protocol state breaks ("Commands out of sync") or
// the process crashes.
// The platform changes rows all the time; a read after another client's commit shows it, even
// though this connection's reads never end with a write.
TEST_F(VdiDbLab, AReadSeesWhatAnotherClientCommittedSinceTheLastRead) {
  const std::string status = "select status from brann_console.images where id=?";
  struct PutBack {
    ~PutBack() {
      auto d = open_db();
      d->write_action([&] { d->cmd("update brann_console.images set status='error' where id=3"); });
    }
  } put_back;
  const auto read = [&] { return render(db_->cmd(status, {std::int64_t{3}})).at(0); };
  ASSERT_EQ(read(), "'error'");
  auto other = open_db();
  other->write_action([&] { other->cmd("update brann_console.images set status='alive' where id=3"); });
  EXPECT_EQ(read(), "'alive'");
}

TEST_F(VdiDbLab, ThreadsShareTheOneConnection) {
  std::atomic<int> failures{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        try {
          if (t == 0 && i % 30 == 0) db_->connect();
          if (db_->get_images().size() != 7 ||
              db_->get_inst_info("3f6c1e2a-8b4d-4c71-9e0a-5d2b7f9c1a01").name != "tpl-win10-edu")
            ++failures;
          ++done;
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(done, 600);
}

// The statement log names what the server received: prepared texts with marks only, six
// executed updates and one commit for three users.
TEST_F(VdiDbLab, ThreeUsersResetWithSixUpdatesAndOneCommit) {
  struct PutBack {
    ~PutBack() {
      lab("db log off");
      auto d = open_db();
      d->write_action([&] {
        d->cmd("update brann_console.user_edu set password='e10adc3949ba59abbe56e057f20f883e' where id in (1,2,6)");
        d->cmd(
            "update vemu.vemu_user set password='e10adc3949ba59abbe56e057f20f883e' where account in "
            "('zhangsan','lisi','zhaoliu')");
      });
    }
  } put_back;
  ASSERT_EQ(lab("db log on"), 0);
  db_->connect();
  const std::string id = cell_text(db_->cmd("select connection_id()")[0][0]);
  db_->reset_user_password({"zhangsan", "lisi", "zhaoliu"}, env()["LAB_RESET_PWD_HASH"]);
  db_->cmd("select 'vdi-lab-end'");
  ASSERT_EQ(lab("db log off"), 0);

  std::ifstream log(env()["LAB_MYSQL_LOG"]);
  ASSERT_TRUE(log) << env()["LAB_MYSQL_LOG"];
  std::map<std::string, int> count;
  std::vector<std::string> prepared;
  // "[time]\t    ID Command\tstatement", the time only when the second changed.
  const std::regex head(R"(^\s*(\d+) (\w+)$)");
  for (std::string line; std::getline(log, line);) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    for (std::size_t i = 0; i + 1 < fields.size(); ++i) {
      std::smatch m;
      if (!std::regex_match(fields[i], m, head)) continue;
      if (m[1] != id) break;
      const std::string command = m[2], text = fields[i + 1];
      if (command == "Prepare") prepared.push_back(text);
      if (command == "Execute" && text.rfind("update", 0) == 0) ++count["update"];
      if (command == "Query" && (text == "COMMIT" || text == "commit")) ++count["commit"];
      if (command == "Query" && (text == "ROLLBACK" || text == "rollback")) ++count["rollback"];
      break;
    }
  }
  EXPECT_EQ(count["update"], 6);
  EXPECT_EQ(count["commit"], 1);
  EXPECT_EQ(count["rollback"], 0);
  for (const std::string& p : prepared) {
    EXPECT_EQ(p.find("zhangsan"), std::string::npos) << p;
    EXPECT_EQ(p.find(env()["LAB_RESET_PWD_HASH"]), std::string::npos) << p;
  }
  EXPECT_FALSE(prepared.empty());
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The large fixture, loaded for this test only: 20,000 users and 2,000 scenes in typed rows,
// timed against the mysql client's --batch output of the same statement.
TEST_F(VdiDbLab, LargeFixtureReadsWhole) {
  struct PutBack {
    ~PutBack() { lab("db large off"); }
  } put_back;
  ASSERT_EQ(lab("db large on"), 0);
  db_->connect();
  double best_ours = 1e9, best_client = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t = std::chrono::steady_clock::now();
    Rows users = db_->get_personal_users();
    best_ours = std::min(best_ours, seconds_since(t));
    ASSERT_EQ(users.size(), 20006u);
    EXPECT_EQ(render(Rows{users.front()})[0], "120000|'lg20000'|'学生20000'");
    t = std::chrono::steady_clock::now();
    std::string cmd = "MYSQL_PWD='" + env()["LAB_MYSQL_PWD"] + "' mysql --no-defaults -h " + env()["LAB_MYSQL_HOST"] +
                      " -P " + env()["LAB_MYSQL_PORT"] + " -u " + env()["LAB_MYSQL_USER"] +
                      " --default-character-set=utf8 --batch -e \"" + std::string(sql::get_personal_users) +
                      "\" | wc -l";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
    ::pclose(p);
    best_client = std::min(best_client, seconds_since(t));
    EXPECT_EQ(std::atoi(buf), 20007);  // the header line too
  }
  EXPECT_EQ(db_->get_teaching_scenes().size(), 2003u);
  EXPECT_EQ(render(db_->get_scene_instances(100001)),
            std::vector<std::string>{"'00019259-5ca1-4e00-8000-000000019259'"});
  std::printf("get_personal_users, 20006 rows: vdi_db %.3f s, mysql --batch %.3f s, ratio %.2f\n", best_ours,
              best_client, best_ours / best_client);
}

}  // namespace
}  // namespace harbix::vdi

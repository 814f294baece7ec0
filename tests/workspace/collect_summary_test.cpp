#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "workspace/collect_summary.h"

namespace harbix::workspace {
namespace {

using namespace std::chrono_literals;

HostRun run(std::size_t index, std::string host, RunState state, std::optional<int> status, std::string out,
            std::string err = "", std::string error = "") {
  HostRun r;
  r.index = index;
  r.host = std::move(host);
  r.state = state;
  r.exit_status = status;
  r.out = std::move(out);
  r.err = std::move(err);
  r.error = std::move(error);
  r.elapsed = 1234ms;
  return r;
}

std::vector<std::vector<std::string>> hosts_of(const std::vector<HostRun>& runs, const std::vector<RunGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    out.emplace_back();
    for (std::size_t i : g.members) out.back().push_back(runs[i].host);
  }
  return out;
}

TEST(CollectSummary, HostsThatSaidTheSameAreOneGroupFailuresFirstThenLargerGroups) {
  // Arrival order is not target order: workers finish when they finish.
  const std::vector<HostRun> runs = {
      run(3, "10.0.0.4", RunState::ok, 0, "lab-fleet\n"),
      run(0, "10.0.0.1", RunState::ok, 0, "deskora-ctl\n"),
      run(1, "10.0.0.2", RunState::ok, 0, "lab-fleet\n"),
      run(5, "10.0.0.6", RunState::timed_out, std::nullopt, "", "", "超过 5 秒未结束"),
      run(2, "10.0.0.3", RunState::ok, 0, "lab-fleet\n"),
      run(4, "10.0.0.5", RunState::failed, 1, "lab-fleet\n"),  // same text, other outcome
      run(6, "10.0.0.7", RunState::lost, std::nullopt, "", "", "Socket error: Connection reset by peer"),
      run(7, "10.0.0.8", RunState::timed_out, std::nullopt, "", "", "超过 5 秒未结束"),
  };
  const auto groups = group_runs(runs);
  EXPECT_EQ(hosts_of(runs, groups), (std::vector<std::vector<std::string>>{
                                        {"10.0.0.6", "10.0.0.8"},  // failures, the larger first
                                        {"10.0.0.5"},
                                        {"10.0.0.7"},
                                        {"10.0.0.2", "10.0.0.3", "10.0.0.4"},  // then the rest, in target order
                                        {"10.0.0.1"},
                                    }));
  EXPECT_TRUE(groups[0].failed && groups[1].failed && groups[2].failed);
  EXPECT_FALSE(groups[3].failed || groups[4].failed);
  EXPECT_EQ(group_label(12), "12 台主机输出相同");
}

TEST(CollectSummary, ARowsTexts) {
  struct Case {
    HostRun run;
    std::string status, first;
  };
  const Case cases[] = {
      {run(0, "a", RunState::ok, 0, "\n  \r\nfirst\r\nsecond\n"), "0", "first"},
      {run(0, "a", RunState::failed, 127, "", "bash: nosuch: command not found\n"), "127",
       "bash: nosuch: command not found"},
      {run(0, "a", RunState::failed, std::nullopt, "partial"), "无退出码", "partial"},
      {run(0, "a", RunState::timed_out, std::nullopt, "", "", "超过 5 秒未结束"), "超时", "超过 5 秒未结束"},
      {run(0, "a", RunState::timed_out, std::nullopt, "began\n", "", "超过 5 秒未结束"), "超时", "began"},
      {run(0, "a", RunState::truncated, std::nullopt, "yyyy\n", "", "输出超过 1048576 字节，已结束"), "输出过长",
       "yyyy"},
      {run(0, "a", RunState::not_connected, std::nullopt, "", "", "会话未连接，命令未执行"), "未连接",
       "会话未连接，命令未执行"},
      {run(0, "a", RunState::lost, std::nullopt, "", "", "Socket error: Connection reset by peer"), "连接异常",
       "Socket error: Connection reset by peer"},
      {run(0, "a", RunState::ok, 0, ""), "0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_text(c.run), c.status) << c.run.out << c.run.error;
    EXPECT_EQ(first_line(c.run), c.first) << c.run.out << c.run.error;
  }
  EXPECT_EQ(elapsed_text(cases[0].run), "1.23 s");
  EXPECT_EQ(run_output(run(0, "a", RunState::ok, 0, "out", "err\n")), "out\nerr\n");
}

TEST(CollectSummary, CsvQuotesWhatNeedsItAndDisarmsFormulas) {
  const std::vector<HostRun> runs = {
      run(0, "10.0.0.1", RunState::ok, 0, "a,b \"c\"\nline 2\n"),
      run(1, "10.0.0.2", RunState::ok, 0, "=HYPERLINK(\"x\")"),
      run(2, "10.0.0.3", RunState::timed_out, std::nullopt, "", "", "超过 5 秒未结束"),
      run(3, "10.0.0.4", RunState::failed, 2, "-rw-r--r-- 1 root"),
  };
  EXPECT_EQ(csv_text(runs),
            "主机,状态,退出码,耗时(秒),分组,输出\r\n"
            "10.0.0.3,超时,,1.234,1,超过 5 秒未结束\r\n"
            "10.0.0.4,失败,2,1.234,2,'-rw-r--r-- 1 root\r\n"
            "10.0.0.1,成功,0,1.234,3,\"a,b \"\"c\"\"\nline 2\"\r\n"
            "10.0.0.2,成功,0,1.234,4,\"'=HYPERLINK(\"\"x\"\")\"\r\n");
}

TEST(CollectSummary, ExportReplacesTheOldFileWholeThroughATemporaryOne) {
  test::TempDir dir;
  const auto file = dir.path() / "结果.csv";
  {
    std::ofstream old(file);
    old << std::string(100000, 'x');
  }
  export_csv(file, {run(0, "10.0.0.1", RunState::ok, 0, "lab-fleet\n")});
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "\xEF\xBB\xBF"
            "主机,状态,退出码,耗时(秒),分组,输出\r\n10.0.0.1,成功,0,1.234,1,lab-fleet\r\n");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
  // A folder that cannot be written: the error passes on and nothing is left there.
  EXPECT_THROW(export_csv(dir.path() / "missing" / "x.csv", {}), std::exception);
}

}  // namespace
}  // namespace harbix::workspace

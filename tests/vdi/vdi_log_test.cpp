// The log page's engine: the catalogue's form and order, the commands a fetch sends and the
// values it refuses, the highlighting offsets in UTF-8 text, the URL trace table, the job
// trace line, and the catalogue replacement that only a well-formed body may do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vdi/log_download.h"
#include "vdi/vdi_log.h"

namespace harbix::vdi {
namespace {

TEST(LogCatalogue, KindsKeepTheFileOrderAndTheirPaths) {
  // Member names out of alphabetical order: a sorted map would give them back the other way.
  const auto catalogue =
      parse_log_catalogue(R"({"z 登录失败": ["/x/1.log", "/x/2.log"], "b": [], "a": ["/var/log/vdi/db.log"]})");
  const LogCatalogue want = {{"z 登录失败", {"/x/1.log", "/x/2.log"}}, {"b", {}}, {"a", {"/var/log/vdi/db.log"}}};
  EXPECT_EQ(catalogue, want);
}

TEST(LogCatalogue, AnythingButAnObjectOfArraysOfTextsIsRefused) {
  const char* broken[] = {
      "",                           // empty body
      "<html>404</html>",           // an error page
      R"(["/x/1.log"])",            // an array, not an object
      R"({"a": "/x/1.log"})",       // a text instead of an array
      R"({"a": ["/x/1.log", 3]})",  // a number among the paths
      R"({"a": [["/x"]]})",         // nested arrays
      R"({"a": ["/x/1.log"])",      // cut short
  };
  for (const char* body : broken) EXPECT_THROW(parse_log_catalogue(body), std::runtime_error) << body;
}

TEST(LogCatalogue, LoadReadsTheFileAndAMissingFileThrows) {
  test::TempDir dir;
  test::write_file(dir / "loglist.json", R"({"b": ["/b.log"], "a": []})");
  EXPECT_EQ(load_log_catalogue(dir / "loglist.json"), (LogCatalogue{{"b", {"/b.log"}}, {"a", {}}}));
  EXPECT_THROW(load_log_catalogue(dir / "none.json"), std::runtime_error);
}

TEST(LogCommand, TheThreeFormsQuoteTheirValues) {
  struct Case {
    LogRead read;
    const char* command;
  } cases[] = {
      {{"/var/log/vdi/compute.log", std::nullopt, true, 200}, "tail -n 200 '/var/log/vdi/compute.log'"},
      {{"/var/log/vdi/compute.log", std::nullopt, false, 200}, "cat '/var/log/vdi/compute.log'"},
      {{"/x/a_b-1.log", "req-9f3a_01", true, 200}, "grep --text 'req-9f3a_01' '/x/a_b-1.log'"},
      {{"/x/a.log", "req-1", false, 5}, "grep --text 'req-1' '/x/a.log'"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_command(c.read), c.command);
}

TEST(LogCommand, ValuesOutsideTheirFormsAreRefusedNamingTheValue) {
  struct Case {
    LogRead read;
    std::string refused;
  } cases[] = {
      {{"/x/a.log", "req-1'; rm -rf /; echo '", true, 10}, "req-1'; rm -rf /; echo '"},
      {{"/x/a.log", "req 1", true, 10}, "req 1"},
      {{"/x/a.log", "", true, 10}, ""},
      {{"/x/a.log", "请求", true, 10}, "请求"},
      {{"var/log/a.log", std::nullopt, true, 10}, "var/log/a.log"},
      {{"", std::nullopt, false, 10}, ""},
      {{"/x/a.log;id", std::nullopt, true, 10}, "/x/a.log;id"},
      {{"/x/$(id).log", std::nullopt, false, 10}, "/x/$(id).log"},
      {{"/x/a b.log", std::nullopt, true, 10}, "/x/a b.log"},
      {{"/x/日志.log", std::nullopt, true, 10}, "/x/日志.log"},
      {{"/x/a.log", std::nullopt, true, 0}, "0"},
  };
  for (const auto& c : cases) {
    try {
      log_command(c.read);
      ADD_FAILURE() << "accepted " << c.refused;
    } catch (const RefusedValue& e) {
      EXPECT_EQ(e.value(), c.refused);
    }
  }
}

TEST(LogHighlight, RunsAreByteOffsetsOfTheWordsOnly) {
  struct Case {
    std::string text;
    std::vector<StyleRun> runs;
  } cases[] = {
      // Two Chinese characters take six bytes and the blank one: the word starts at byte 7.
      {"桌面 ERROR", {{7, 5, kErrorStyle}}},
      {"桌面 ERROR\n", {{7, 5, kErrorStyle}}},
      // At the very end of the text, without a line end.
      {"a\nb WARNING x\nlast ERROR", {{4, 7, kWarningStyle}, {19, 5, kErrorStyle}}},
      {"ERRORWARNING", {{0, 5, kErrorStyle}, {5, 7, kWarningStyle}}},
      {"error Error warning ERRO WARNIN", {}},
      {"", {}},
      {"日志 WARNING 警告 ERROR ERROR", {{7, 7, kWarningStyle}, {22, 5, kErrorStyle}, {28, 5, kErrorStyle}}},
  };
  for (const auto& c : cases) EXPECT_EQ(highlight_runs(c.text), c.runs) << c.text;
}

TEST(UrlTrace, PrefixesInTableOrderWithTheirLogs) {
  const auto table = url_traces();
  std::vector<std::string_view> prefixes;
  for (const auto& t : table) prefixes.push_back(t.prefix);
  EXPECT_EQ(prefixes, (std::vector<std::string_view>{"/8081/api/agent", "/api/agent", "/8081/api", "/api", "/8081",
                                                     "/init", "/brann"}));
  EXPECT_EQ(table[5].files, (std::vector<std::string_view>{"/etc/brann/log/init.log", "/etc/brann/log/console_init.log",
                                                           "/var/log/vdi/db.log"}));
  for (const auto& t : table)
    for (auto f : t.files) EXPECT_TRUE(is_log_path(f)) << f;
}

TEST(JobTrace, TheLineFollowsTheSchedulerLogForTheJob) {
  EXPECT_EQ(job_trace_command(42), "clear;tl /var/log/vdi/vdi-scheduler.log | grep job-42");
}

TEST(CatalogueDownload, TheAddressNeedsAServer) {
  EXPECT_EQ(catalogue_url("http://127.0.0.1:8000"), "http://127.0.0.1:8000/harbix/loglist.json");
  for (const char* bad : {"", "127.0.0.1", "ftp://host", "http://host/path", "http://a b"})
    EXPECT_THROW(catalogue_url(bad), std::invalid_argument) << bad;
}

TEST(CatalogueDownload, OnlyACatalogueBodyReplacesTheFile) {
  test::TempDir dir;
  const auto file = dir / "loglist.json";
  const std::string old = R"({"old": ["/old.log"]})";
  for (const char* body : {"", "<html>502 Bad Gateway</html>", R"({"a": "/x.log"})", R"({"a": ["/x.log"])"}) {
    test::write_file(file, old);
    EXPECT_THROW(replace_catalogue(file, body), std::runtime_error) << body;
    EXPECT_EQ(test::read_file(file), old) << body;
    EXPECT_FALSE(std::filesystem::exists(dir / "loglist.json.part"));
  }
  const std::string fresh = "{\n  \"新\": [\"/var/log/vdi/db.log\"]\n}\n";
  replace_catalogue(file, fresh);
  EXPECT_EQ(test::read_file(file), fresh) << "byte for byte";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(CatalogueDownload, ANetworkFailureCarriesLibcurlsText) {
  try {
    http_get("http://127.0.0.1:1/harbix/loglist.json", std::chrono::milliseconds(2000));
    ADD_FAILURE() << "nothing listens on port 1";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace harbix::vdi

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "app/utils.h"
#include "support/temp_dir.h"

namespace harbix::app {
namespace {

TEST(Addresses, IpIncrease) {
  struct Case {
    const char* from;
    std::int64_t n;
    const char* to;
  } const cases[] = {
      {"192.168.1.254", 3, "192.168.2.1"}, {"255.255.255.255", 1, "0.0.0.0"}, {"10.0.0.1", 0, "10.0.0.1"},
      {"10.0.0.0", -1, "9.255.255.255"},   {"0.0.0.0", -1, "255.255.255.255"}, {"1.2.3.4", 1LL << 32, "1.2.3.4"},
      {"10.0.255.255", 65536, "10.1.255.255"},
  };
  for (const auto& c : cases) EXPECT_EQ(ipIncrease(c.from, c.n), c.to) << c.from << " + " << c.n;
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1..2.3", "1.2.3.-4", " 1.2.3.4"})
    EXPECT_THROW(ipIncrease(bad, 1), std::invalid_argument) << bad;
}

TEST(Addresses, Masks) {
  struct Case {
    const char* mask;
    bool valid;
    int bits;
  } const cases[] = {
      {"255.255.255.0", true, 24},  {"255.255.240.0", true, 20}, {"255.255.255.255", true, 32},
      {"128.0.0.0", true, 1},       {"0.0.0.0", false, 0},       {"255.0.255.0", false, 16},
      {"255.255.255.1", false, 25}, {"0.255.255.255", false, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkmask(c.mask), c.valid) << c.mask;
    EXPECT_EQ(mask_to_int(c.mask), c.bits) << c.mask;
  }
  for (const char* bad : {"255.255.0", "255.255.255.0.0", "255.255.255.x", "", "256.0.0.0"})
    EXPECT_FALSE(checkmask(bad)) << bad;
}

TEST(Formats, Bytes2humanIntegers) {
  struct Case {
    std::int64_t n;
    const char* start;
    const char* text;
  } const cases[] = {
      {0, "", "0B"},           {1023, "", "1023B"},     {1024, "", "1.0K"},          {1536, "", "1.5K"},
      {1048575, "", "1024.0K"}, {1048576, "", "1.0M"},   {2048, "K", "2.0M"},         {1023, "K", "1023K"},
      {5, "Y", "5Y"},          {-5, "", "-5B"},         {1LL << 60, "", "1.0E"},     {1126, "", "1.1K"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes2human(c.n, c.start), c.text) << c.n << " " << c.start;
  EXPECT_THROW(bytes2human(std::int64_t{1}, "Q"), std::invalid_argument);
}

TEST(Formats, Bytes2humanRealsUseShortestExactForm) {
  struct Case {
    double n;
    const char* start;
    const char* text;
  } const cases[] = {
      {512.0, "", "512B"},    {512.0, "K", "512K"},  {0.1, "", "0.1B"},         {12.25, "K", "12.25K"},
      {1e-05, "", "0.00001B"}, {1536.0, "", "1.5K"}, {0.3, "G", "0.3G"},        {1.0 / 3, "", "0.3333333333333333B"},
      {0.2, "K", "0.2K"},     {1023.5, "K", "1023.5K"}, {1024.0, "K", "1.0M"},  {-0.0, "K", "0K"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes2human(c.n, c.start), c.text) << c.n;
}

TEST(Formats, ShortestDecimal) {
  struct Case {
    double v;
    const char* text;
  } const cases[] = {{3.0, "3"},       {-2.5, "-2.5"},        {1e16, "10000000000000000"}, {1.5e16, "15000000000000000"},
                     {1e15, "1000000000000000"}, {0.0001, "0.0001"}, {0.00001, "0.00001"}, {0.0, "0"},
                     {-0.0, "0"},      {123456.789, "123456.789"}};
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.v), c.text);
}

TEST(Formats, Seconds2time) {
  struct Case {
    std::int64_t s;
    const char* text;
  } const cases[] = {{0, "00:00:00"}, {59, "00:00:59"}, {3725, "01:02:05"}, {86399, "23:59:59"},
                     {360000, "100:00:00"}, {-1, "-1:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(seconds2time(c.s), c.text) << c.s;
}

TEST(Formats, RepairUtf8ReplacesEachIllFormedPart) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } const cases[] = {
      {"ASCII", "user root", "user root"},
      {"Chinese and a four-byte character", "错误 \xF0\x9F\x98\x80", "错误 \xF0\x9F\x98\x80"},
      {"stray bytes", "a\xFF\xFE!", "a" + r + r + "!"},
      {"cut-off sequence before ASCII", "\xE9\x94x", r + "x"},
      {"cut-off sequence at the end", "ok\xE9\x94", "ok" + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"lone continuation bytes", "\x80\xBF", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.name;
}

TEST(Formats, Int2timeUsesLocalTime) {
  test::ScopedEnv tz("TZ", "UTC-8");
  tzset();
  EXPECT_EQ(int2time(1739496600), "2025-02-14,09:30");
  EXPECT_EQ(int2time(1739496600.9, "%H:%M:%S"), "09:30:00");
  EXPECT_EQ(int2time(0, "%Y"), "1970");
}

TEST(Folders, DesktopFollowsXdgAndFallsBackToHome) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", dir.path().string());
  test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(get_desktop_path(), dir.path().string() + "/Desktop");
  test::write_file(dir / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                                           "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(get_desktop_path(), dir.path().string() + "/桌面");
  EXPECT_EQ(get_sysdownload_path(), "/srv/dl");
  EXPECT_EQ(get_document_path(), dir.path().string() + "/Documents");
}

TEST(Threads, NewThreadRunsDetachedOrJoined) {
  std::atomic<int> runs{0};
  auto joined = new_thread([&] { ++runs; }, true);
  EXPECT_TRUE(joined->done());
  EXPECT_EQ(runs, 1);
  auto detached = new_thread([&] { ++runs; });
  detached->wait();
  EXPECT_EQ(runs, 2);
  auto failing = new_thread([] { throw std::runtime_error("boom"); });
  failing->wait();  // the exception is caught at the thread boundary and logged
  EXPECT_TRUE(failing->done());
}

}  // namespace
}  // namespace harbix::app

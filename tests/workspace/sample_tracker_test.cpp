// Readings from pairs of samples: rates over the server's clock, levels, and the values a
// sample cannot give left as they were.
#include "workspace/sample_tracker.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace harbix::workspace {
namespace {

Sample sample_file(const std::string& name) { return parse_sample(test::test_data("system_monitor/" + name)); }

TEST(SampleTracker, TwoSamplesAcrossTheHourGiveRatesOverTheServersClock) {
  SampleTracker tracker(sample_file("sample_hour_a.txt"));
  EXPECT_EQ(tracker.disks(), (std::vector<std::string>{"sda", "sda1", "sda2", "dm-0", "nvme0n1"}))
      << "loop and optical devices get no row";
  EXPECT_EQ(tracker.interfaces(), (std::vector<std::string>{"enp125s0f0", "enp125s0f1", "bond0", "virbr0", "vnet0"}));

  Readings r = tracker.update(sample_file("sample_hour_b.txt"));
  EXPECT_DOUBLE_EQ(tracker.elapsed(), 2.0);
  ASSERT_TRUE(r.cpu);
  EXPECT_EQ(r.cpu->value, 7);
  EXPECT_EQ(r.cpu->text, "7.3%");
  ASSERT_TRUE(r.memory);
  EXPECT_EQ(r.memory->value, 20);
  EXPECT_EQ(r.memory->text, "20.7%");
  EXPECT_EQ(r.memory->tooltip, "3.2G/15.5G");
  ASSERT_TRUE(r.swap);
  EXPECT_EQ(r.swap->value, 6);
  EXPECT_EQ(r.swap->text, "6%");
  EXPECT_EQ(r.swap->tooltip, "512.0M/8.0G");
  ASSERT_TRUE(r.uptime);
  EXPECT_EQ(r.uptime->run, "12 days");
  EXPECT_EQ(r.uptime->load, "1.21, 0.98, 0.77");

  // 4096 sectors read in 2 s: 2048 sectors per second is 1 MiB per second.
  const DiskReading& sda = r.disks.at("sda");
  EXPECT_EQ(sda.read, "1.0M/s");
  EXPECT_EQ(sda.write, "512K/s");
  EXPECT_EQ(sda.iops, "50");
  EXPECT_EQ(sda.busy.value, 25);
  EXPECT_EQ(sda.busy.text, "25.0%");
  EXPECT_EQ(r.disks.at("nvme0n1").read, "0K/s");
  EXPECT_FALSE(r.disks.contains("sr0"));
  EXPECT_FALSE(r.disks.contains("loop0"));
  EXPECT_FALSE(r.disks.contains("usb1")) << "not there when the window opened";

  EXPECT_EQ(r.interfaces.at("enp125s0f0").upload, "1.5M/s") << "received bytes";
  EXPECT_EQ(r.interfaces.at("enp125s0f0").download, "512K/s") << "transmitted bytes";
  EXPECT_EQ(r.interfaces.at("virbr0").upload, "0K/s");
}

TEST(SampleTracker, AServerWithoutSwapShowsNoSwap) {
  Readings r = SampleTracker::levels(sample_file("sample_compute1_a.txt"));
  ASSERT_TRUE(r.swap);
  EXPECT_EQ(r.swap->value, 0);
  EXPECT_EQ(r.swap->text, "no swap");
  EXPECT_EQ(r.swap->tooltip, "");
}

TEST(SampleTracker, ValuesThatWouldDivideByZeroOrGoBackwardsAreLeftUnchanged) {
  Sample a = sample_file("sample_hour_a.txt");
  SampleTracker tracker(a);

  // The same time stamp again: no rate at all; the next sample measures the whole span.
  Sample same = sample_file("sample_hour_b.txt");
  same.stamp_ms = a.stamp_ms;
  Readings r = tracker.update(same);
  EXPECT_FALSE(r.cpu);
  EXPECT_TRUE(r.disks.empty());
  EXPECT_TRUE(r.interfaces.empty());
  EXPECT_TRUE(r.memory) << "levels need no difference";
  Sample later = sample_file("sample_hour_b.txt");
  later.stamp_ms = a.stamp_ms + 4000;
  r = tracker.update(later);
  EXPECT_EQ(r.disks.at("sda").read, "512K/s") << "4096 sectors over 4 s";

  // No CPU ticks between two samples.
  Sample idle = later;
  idle.stamp_ms += 2000;
  r = tracker.update(idle);
  EXPECT_FALSE(r.cpu);
  EXPECT_EQ(r.disks.at("sda").read, "0K/s");

  // A counter that went backwards (the device was reset) gives no rate once, then rates again.
  Sample reset = idle;
  reset.stamp_ms += 2000;
  reset.disks[0].second.sectors_read = 10;
  reset.interfaces[1].second.received = 5;
  r = tracker.update(reset);
  EXPECT_FALSE(r.disks.contains("sda"));
  EXPECT_FALSE(r.interfaces.contains("enp125s0f0"));
  Sample after = reset;
  after.stamp_ms += 1000;
  after.disks[0].second.sectors_read = 10 + 2048;
  after.interfaces[1].second.received = 5 + 1024 * 1024;
  r = tracker.update(after);
  EXPECT_EQ(r.disks.at("sda").read, "1.0M/s");
  EXPECT_EQ(r.interfaces.at("enp125s0f0").upload, "1.0M/s");
}

TEST(SampleTracker, RatesAsTheWindowShowsThem) {
  struct Case {
    double kib;
    std::string text;
  } cases[] = {{0, "0K/s"},           {0.2, "0.2K/s"},
               {0.4, "0.4K/s"},       {512, "512K/s"},
               {1023.5, "1023.5K/s"}, {1024, "1.0M/s"},
               {1536, "1.5M/s"},      {1048576, "1.0G/s"},
               {-3, "0K/s"},          {2048.0 / 2.003 / 2, "511.23315027458807K/s"}};
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.kib), c.text) << c.kib;
}

}  // namespace
}  // namespace harbix::workspace

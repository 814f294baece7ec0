// The IPMI manager's engine: its parsers on output captured from the lab's ipmitool (several
// FRU devices, sensors, users with empty slots, lan print with a static and a DHCP source,
// the chassis power and boot override) and on broken output, and the command lines with their
// value checks, the password run through a real shell.
#include "monitor/ipmi.h"
#include "support/test_data.h"

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace harbix::monitor {
namespace {

std::string sample(const std::string& name) { return test::test_data("ipmitool/" + name); }

TEST(IpmiParse, FruOfSeveralDevicesLetsTheLaterOverwrite) {
  const auto fru = parse_fru(sample("fru_print.txt"));
  const std::map<std::string, std::string> expected = {
      {"FRU Device Description", "PSU1 FRU (ID 1)"},
      {"Chassis Type", "Rack Mount Chassis"},
      {"Chassis Part Number", "CSE-829UTS-R1K62P-T"},
      {"Chassis Extra", "deskora"},
      {"Board Mfg Date", "Mon Mar  4 08:00:00 2024"},  // split at the first colon only
      {"Board Mfg", "Supermicro Power"},
      {"Board Product", "PWS-1K62A-1R"},
      {"Board Serial", "P1K62AJ0312"},
      {"Board Part Number", "X11DPG-QT"},
      {"Product Manufacturer", "Supermicro"},
      {"Product Name", "PWS-1K62A-1R"},
      {"Product Part Number", "SYS-2029U-TR4"},
      {"Product Version", "0123456789"},
      {"Product Serial", "P1K62AJ0312"},
  };
  EXPECT_EQ(fru, expected);  // "Chassis Serial" is not one of the fields shown
}

TEST(IpmiParse, FruIgnoresLinesWithoutKnownKeys) {
  struct Case {
    const char* output;
    std::map<std::string, std::string> fields;
  };
  const Case cases[] = {
      {"", {}},
      {"Board Mfg\n:\nnothing here\n", {}},
      {" Board Mfg :  Acme \r\n Product Name:\r\n", {{"Board Mfg", "Acme"}, {"Product Name", ""}}},
      {"board mfg : lower case is another key\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_fru(c.output), c.fields) << c.output;
}

TEST(IpmiParse, SensorsComeInTheReverseOfTheToolsOrder) {
  const auto rows = parse_sdr(sample("sdr_list.txt"));
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows.front(), (Sensor{"PS2 Status", "0x09", "cr"}));
  EXPECT_EQ(rows.back(), (Sensor{"CPU1 Temp", "43 degrees C", "ok"}));
  EXPECT_EQ(rows[5], (Sensor{"FAN3", "no reading", "ns"}));

  EXPECT_EQ(parse_sdr("A | 1 | ok\nB | 2 | ok\n"), (std::vector<Sensor>{{"B", "2", "ok"}, {"A", "1", "ok"}}));
  // fewer than three parts: no row; more: the first three
  EXPECT_EQ(parse_sdr("only | two\nno bars\n\nX|1|ok|extra|more\n"), (std::vector<Sensor>{{"X", "1", "ok"}}));
}

TEST(IpmiParse, UsersSkipUnnamedSlotsAndKeepTheAdminRow) {
  const auto users = parse_users(sample("user_list.txt"));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], (IpmiUser{"2", "ADMIN", "false", "false", "true", "ADMINISTRATOR"}));
  EXPECT_EQ(users[1], (IpmiUser{"3", "operator", "true", "true", "true", "OPERATOR"}));

  // Sorted by number, not text; a two-word privilege shows its first word; short lines,
  // non-numeric ids and the header are dropped.
  const char* listed =
      "ID  Name\t     Callin  Link Auth\tIPMI Msg   Channel Priv Limit\n"
      "10  zed              true    true       true       USER\n"
      "9   nobody           true    false      false      NO ACCESS\n"
      "x   bad              true    true       true       USER\n"
      "4   short            true\n"
      "11                   false   false      false      NO ACCESS\n";
  EXPECT_EQ(parse_users(listed), (std::vector<IpmiUser>{{"9", "nobody", "true", "false", "false", "NO"},
                                                        {"10", "zed", "true", "true", "true", "USER"}}));
  EXPECT_TRUE(parse_users("2   ADMIN  false false true ADMINISTRATOR\n").empty());  // only a header
  EXPECT_TRUE(parse_users("").empty());
}

TEST(IpmiParse, LanPrintStaticFillsTheFieldsDhcpStopsAtTheSource) {
  EXPECT_EQ(parse_lan(sample("lan_print_static.txt")),
            (LanSettings{false, "10.10.10.12", "255.255.255.0", "10.10.10.1"}));
  EXPECT_EQ(parse_lan(sample("lan_print_dhcp.txt")), (LanSettings{true, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_lan(""), LanSettings{});
  // Lines before the source line still count; "Backup Gateway IP" is not the default one.
  EXPECT_EQ(parse_lan("IP Address : 1.2.3.4\nBackup Gateway IP : 9.9.9.9\nIP Address Source : DHCP Address\n"
                      "Subnet Mask : 255.0.0.0\n"),
            (LanSettings{true, "1.2.3.4", std::nullopt, std::nullopt}));
}

TEST(IpmiParse, ChassisStateGivesPowerAndTheBootOverride) {
  struct Case {
    const char* file;
    std::optional<bool> power;
    BootOverride boot;
    const char* shown;
  } cases[] = {
      {"chassis_on_no_override.txt", true, {}, "无"},
      {"chassis_on_pxe_once.txt", true, {true, false, "Force PXE"}, "PXE（仅下次启动）"},
      {"chassis_off_disk_always.txt", false, {true, true, "Force Boot from default Hard-Drive"}, "硬盘（始终）"},
  };
  for (const auto& c : cases) {
    const auto out = sample(c.file);
    EXPECT_EQ(parse_power_status(out), c.power) << c.file;
    auto boot = parse_boot_flags(out);
    ASSERT_TRUE(boot) << c.file;
    EXPECT_EQ(*boot, c.boot) << c.file;
    EXPECT_EQ(boot_override_text(*boot), c.shown) << c.file;
  }
  // A controller without boot options, or a failed tool: the power alone, or nothing.
  EXPECT_EQ(parse_power_status("Chassis Power is off\nError: Unable to get boot parameter\n"), false);
  EXPECT_FALSE(parse_boot_flags("Chassis Power is off\nError: Unable to get boot parameter\n"));
  EXPECT_FALSE(parse_power_status("Could not open device at /dev/ipmi0\n"));
  // A selector with a valid flag but "No override" is none; an invalid flag hides a device.
  EXPECT_EQ(parse_boot_flags(" Boot Flags :\n   - Boot Flag Valid\n   - Boot Device Selector : No override\n"),
            BootOverride{});
  EXPECT_EQ(parse_boot_flags(" Boot Flags :\n   - Boot Flag Invalid\n   - Boot Device Selector : Force PXE\n"),
            BootOverride{});
  EXPECT_EQ(boot_override_text({true, false, "Force Boot from CD/DVD"}), "Force Boot from CD/DVD（仅下次启动）");
}

TEST(IpmiCommand, PowerAndBootCommandsAreFixedLines) {
  EXPECT_EQ(power_command(PowerAction::on), "ipmitool chassis power on");
  EXPECT_EQ(power_command(PowerAction::soft), "ipmitool chassis power soft");
  EXPECT_EQ(power_command(PowerAction::off), "ipmitool chassis power off");
  EXPECT_EQ(power_command(PowerAction::cycle), "ipmitool chassis power cycle");
  EXPECT_EQ(power_command(PowerAction::reset), "ipmitool chassis power reset");
  EXPECT_EQ(bootdev_command(BootDevice::pxe, false), "ipmitool chassis bootdev pxe");
  EXPECT_EQ(bootdev_command(BootDevice::disk, true), "ipmitool chassis bootdev disk options=persistent");
  EXPECT_EQ(bootdev_command(BootDevice::bios, false), "ipmitool chassis bootdev bios");
}

TEST(IpmiCommand, StaticCommandJoinsFourCommandsAfterCheckingEveryAddress) {
  EXPECT_EQ(lan_static_command("10.0.0.5", "255.255.255.0", "0.0.0.0"),
            "ipmitool lan set 1 ipsrc static && ipmitool lan set 1 ipaddr 10.0.0.5 && "
            "ipmitool lan set 1 netmask 255.255.255.0 && ipmitool lan set 1 defgw ipaddr 0.0.0.0");
  const char* bad[] = {"", "10.0.0", "10.0.0.256", "10.0.0.5; reboot", "$(id)", " 10.0.0.5", "10.0.0.5\n"};
  for (const char* b : bad) {
    EXPECT_THROW(lan_static_command(b, "255.255.255.0", "10.0.0.1"), IpmiValueError) << b;
    EXPECT_THROW(lan_static_command("10.0.0.5", b, "10.0.0.1"), IpmiValueError) << b;
    EXPECT_THROW(lan_static_command("10.0.0.5", "255.255.255.0", b), IpmiValueError) << b;
  }
}

TEST(IpmiCommand, UserListTakesChannelsOneToFifteen) {
  EXPECT_EQ(user_list_command(1), "ipmitool user list 1");
  EXPECT_EQ(user_list_command(15), "ipmitool user list 15");
  EXPECT_THROW(user_list_command(0), IpmiValueError);
  EXPECT_THROW(user_list_command(16), IpmiValueError);
}

// The arguments a shell hands to `ipmitool` when it runs the command line.
std::vector<std::string> shell_arguments(const std::string& command) {
  const std::string script = "ipmitool() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done; }; " + command;
  std::string quoted = "'";
  for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  FILE* p = ::popen(("/bin/sh -c " + quoted).c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  std::vector<std::string> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\0') {
      args.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  return args;
}

TEST(IpmiCommand, PasswordReachesTheToolAsOneUnchangedArgument) {
  const char* passwords[] = {
      "plain",     "two words", "it's \"quoted\"", "$(touch /tmp/pwned) `id` $HOME", "a;b|c&&d", "  lead and trail  ",
      "new\nline", "中文密码",  "\\back\\slash*?"};
  for (const char* password : passwords) {
    const std::string command = user_password_command("2", password);
    EXPECT_EQ(shell_arguments(command), (std::vector<std::string>{"user", "set", "password", "2", password}))
        << command;
  }
  EXPECT_THROW(user_password_command("2; reboot", "x"), IpmiValueError);
  EXPECT_THROW(user_password_command("", "x"), IpmiValueError);
  EXPECT_THROW(user_password_command("2", ""), IpmiValueError);
}

}  // namespace
}  // namespace harbix::monitor

#pragma once
// The IPMI manager's engine: the ipmitool command lines it sends (every value checked, the
// password quoted as one shell word), the pure parsers of the tool's output, and the run of
// one command line over a server's session. No toolkit; the parsers run on any thread, the
// run on the calling worker thread.

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harbix::ssh {
class sshClient;
}

namespace harbix::monitor {

// A value that may not go into a command line (not an address, not an id, out of range).
class IpmiValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The 14 inventory fields the system tab shows, in its order.
inline constexpr std::array<std::string_view, 14> kFruFields = {
    "FRU Device Description", "Chassis Type",   "Chassis Part Number",
    "Chassis Extra",          "Board Mfg Date", "Board Mfg",
    "Board Product",          "Board Serial",   "Board Part Number",
    "Product Manufacturer",   "Product Name",   "Product Part Number",
    "Product Version",        "Product Serial"};

inline constexpr std::string_view kFruCommand = "ipmitool fru print";
inline constexpr std::string_view kSdrCommand = "ipmitool sdr list";
inline constexpr std::string_view kSelCommand = "ipmitool sel list";
inline constexpr std::string_view kLanPrintCommand = "ipmitool lan print";
inline constexpr std::string_view kLanDhcpCommand = "ipmitool lan set 1 ipsrc dhcp";

// The four static-address commands joined by " && ", so each runs only when the one before
// succeeded. Throws IpmiValueError unless all three are dotted IPv4 addresses.
std::string lan_static_command(std::string_view address, std::string_view mask, std::string_view gateway);
// Throws IpmiValueError for a channel outside 1..15.
std::string user_list_command(int channel);
// `user_id` must be a whole number; the password reaches the tool unchanged as one argument,
// whatever it holds. Throws IpmiValueError for a bad id or an empty password.
std::string user_password_command(std::string_view user_id, std::string_view password);

// Power control and the next boot device, through the chassis commands. Every action is a
// fixed command line: nothing typed reaches the shell.
enum class PowerAction { on, soft, off, cycle, reset };
std::string power_command(PowerAction action);
enum class BootDevice { pxe, disk, bios };
// `persistent`: for every boot from now on, else for the next one only.
std::string bootdev_command(BootDevice device, bool persistent);
// The power state and the boot flags in one run; the second runs even when the first fails
// (a controller without boot options still shows its power).
inline constexpr std::string_view kChassisStateCommand =
    "ipmitool chassis power status; ipmitool chassis bootparam get 5";

// "chassis power status": on, off, or unset when the output holds no such line.
std::optional<bool> parse_power_status(std::string_view output);
// "chassis bootparam get 5": the boot override the controller holds. `device` is the tool's
// selector text ("Force PXE", ...); a flag that is not valid, or "No override", is none.
struct BootOverride {
  bool active = false;
  bool persistent = false;
  std::string device;
  bool operator==(const BootOverride&) const = default;
};
std::optional<BootOverride> parse_boot_flags(std::string_view output);
// What the power tab shows of it: "PXE（仅下次启动）", "硬盘（始终）", "无", ...
std::string boot_override_text(const BootOverride& boot);

// "fru print": the values of the 14 fields that occur; a later device overwrites an earlier one.
std::map<std::string, std::string> parse_fru(std::string_view output);

struct Sensor {
  std::string name, value, status;
  bool operator==(const Sensor&) const = default;
};
// "sdr list": the rows in the order the list shows them, the reverse of the tool's.
std::vector<Sensor> parse_sdr(std::string_view output);

struct IpmiUser {
  std::string id, name, callin, link_auth, ipmi_msg, privilege;
  bool operator==(const IpmiUser&) const = default;
};
// "user list": named slots only, sorted by id; a privilege of two words keeps its first.
std::vector<IpmiUser> parse_users(std::string_view output);

// "lan print": what the network tab takes over. With a DHCP source the reading stops there,
// so the addresses stay unset (the fields keep what they showed).
struct LanSettings {
  std::optional<bool> dhcp;  // unset: no address-source line
  std::optional<std::string> address, mask, gateway;
  bool operator==(const LanSettings&) const = default;
};
LanSettings parse_lan(std::string_view output);

// One command line on a new command channel of the session's connection, as its login
// account: its standard output as UTF-8 text (ill-formed bytes replaced). The tool's own
// failures only leave the output empty or short; a failure of the connection or channel, or
// no answer within `timeout_seconds`, throws std::runtime_error with the error's text.
std::string run_ipmi(ssh::sshClient& conn, const std::string& command, int timeout_seconds = 60);

}  // namespace harbix::monitor

#pragma once
// The words of the FTP control connection: parsing what a client sends and formatting what
// the server answers (listing lines, passive-mode replies, times). Pure functions on bytes
// and values, any thread; the session decides what each command does.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace harbix::tools {

struct FtpCommand {
  std::string verb;  // upper case
  std::string arg;   // everything after the first blank, as sent
};

// One control line, its line end already removed. Telnet commands in it (the interrupt a
// client sends before ABOR) are dropped; the doubled 0xff of Telnet stands for one 0xff.
FtpCommand parse_command(std::string_view line);

struct HostPort {
  std::string address;  // dotted IPv4, or IPv6 text from EPRT
  std::uint16_t port = 0;
};

// "h1,h2,h3,h4,p1,p2" of PORT.
std::optional<HostPort> parse_port(std::string_view arg);
// "|1|a.b.c.d|port|" of EPRT (any delimiter, protocol 1 or 2).
std::optional<HostPort> parse_eprt(std::string_view arg);
// The decimal offset of REST.
std::optional<std::uint64_t> parse_offset(std::string_view arg);

struct SiteChmod {
  unsigned mode = 0;  // at most 07777
  std::string path;
};
// The argument of SITE when it is "CHMOD <octal mode> <path>" (any case).
std::optional<SiteChmod> parse_site_chmod(std::string_view arg);

// The path of LIST, NLST or MLSD without the ls-style options clients put before it
// ("-la", "-a dir"); empty when none.
std::string listing_path(std::string_view arg);

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)."
std::string pasv_reply(std::string_view ipv4, std::uint16_t port);
// "229 Entering Extended Passive Mode (|||port|)."
std::string epsv_reply(std::uint16_t port);
// A reply carrying a path in double quotes (PWD, MKD): quotes in the path are doubled.
std::string quoted_path_reply(int code, std::string_view path, std::string_view text);

struct FileFacts {
  std::string name;  // in the wire encoding already
  bool directory = false;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  unsigned mode = 0;  // permission bits
};

// One line of LIST in the form of `ls -l`, which every client parses:
// "-rw-r--r-- 1 ftp ftp 1536 Feb 14 09:30 name" (the year instead of the time when the file
// is more than half a year away from `now`). Times in UTC.
std::string list_line(const FileFacts& file, std::time_t now);
// One line of MLSD: "type=file;size=1536;modify=20250214093000;perm=rwadf; name".
// `perms` are the user's permission letters, from which the perm fact is derived.
std::string mlsd_line(const FileFacts& file, std::string_view perms);
// "YYYYMMDDHHMMSS" in UTC, as MDTM and MLSD give times.
std::string ftp_time(std::time_t when);
// "rwxr-xr-x" with the type letter in front ('d' or '-').
std::string mode_text(bool directory, unsigned mode);

}  // namespace harbix::tools

#pragma once
// Checks for values that go into remote commands (typed by the user or taken from remote
// output): each accepts only a strict pattern, so that a value can never change what the
// command does. A command builder checks every value, then quotes it with shell_quote.

#include <string>
#include <string_view>

namespace harbix::app {

bool is_ipv4(std::string_view text);            // four dotted parts 0..255
bool is_mask(std::string_view text);            // a dotted IPv4 mask with contiguous one-bits
// A network interface name as Linux allows it: 1 to 15 of letters, digits and "_.:@-", not
// "." or "..", not starting with "-".
bool is_interface_name(std::string_view text);
// A name or id of the platform's objects: 1 to 128 of letters, digits and "_.-", starting with
// a letter, digit or "_".
bool is_identifier(std::string_view text);
bool is_uuid(std::string_view text);            // 8-4-4-4-12 hexadecimal digits
// A host name: 1 to 253 of dot-separated labels of 1 to 63 letters, digits and "-", no label
// starting or ending with "-".
bool is_host_name(std::string_view text);
// A libvirt domain name as the platform makes them (instance-0000001f): 1 to 128 of letters,
// digits, "-" and "_".
bool is_domain_name(std::string_view text);
// An absolute https URL with a host (name, IPv4 or [IPv6]) and optional port, no user part,
// and only the characters URLs are made of (no blanks, quotes or control characters).
bool is_https_url_with_host(std::string_view text);
// An absolute path of letters, digits and "_.+-/" with no empty, "." or ".." component.
bool is_safe_absolute_path(std::string_view text);
bool is_whole_number(std::string_view text);    // 1 to 18 decimal digits

// One word for a POSIX shell: the text in single quotes, each ' written as '\''. Any byte
// sequence (blanks, quotes, $(), newlines, UTF-8) comes through as the same single word.
std::string shell_quote(std::string_view word);

}  // namespace harbix::app

#pragma once
// Small free functions shared by the whole program: IPv4 address and mask arithmetic,
// byte, time and duration texts, special folders, daemon threads. Stateless and callable
// from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace harbix::app {

// The dotted IPv4 address n places after `address`; wraps past 255.255.255.255 to 0.0.0.0.
// Throws std::invalid_argument when `address` is not four dotted decimal parts.
std::string ipIncrease(std::string_view address, std::int64_t n);
// Number of one-bits in the four parts of a dotted mask (not checked for contiguity).
int mask_to_int(std::string_view mask);
// Whether a dotted mask is a contiguous net mask (0.0.0.0 is not).
bool checkmask(std::string_view mask);

// Byte counts as short text: 1023B, 1.5K; with `start` ("K".."Y") the count is already in
// that unit: bytes2human(2048, "K") == "2.0M".
std::string bytes2human(std::int64_t n, std::string_view start = {});
std::string bytes2human(double n, std::string_view start = {});
// The shortest exact decimal form of a double: the fewest digits, in fixed notation, that read
// back as the same value ("0.1", "3", "0.00001").
std::string shortest_decimal(double value);

// Local time of a Unix time, strftime pattern; default "2025-02-14,09:30".
std::string int2time(double t, std::string_view format = "%Y-%m-%d,%H:%M");
// A duration as hours:minutes:seconds, each at least two digits.
std::string seconds2time(std::int64_t seconds);

// `bytes` as valid UTF-8: each ill-formed part (a stray byte, a cut-off, overlong or surrogate
// sequence) becomes one U+FFFD, as decoders that replace rather than refuse do.
std::string repair_utf8(std::string_view bytes);

std::string get_desktop_path();
std::string get_document_path();
std::string get_sysdownload_path();
// The `download_path` of section `ssh`, read from config.ini at each call.
std::string get_download_path();

// The whole content of a file. Throws std::system_error when it cannot be opened or a read
// fails (a folder in its place, an I/O error): never a silently short text.
std::string read_file_bytes(const std::filesystem::path& file);

// Handle of a daemon thread from new_thread: it can be waited for, never has to be.
class ThreadHandle {
 public:
  bool done() const;
  void wait() const;

 private:
  friend std::shared_ptr<ThreadHandle> new_thread(std::function<void()>, bool);
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `function` on a new detached thread; an exception escaping it is logged at ERROR.
// With `join` it returns once the function has ended.
std::shared_ptr<ThreadHandle> new_thread(std::function<void()> function, bool join = false);

#ifdef _WIN32
// Creates the per-user registry key with one DWORD value when it does not exist yet; an
// existing key is left untouched. A failure is logged at ERROR and thrown.
void check_and_create_registry_key(const std::wstring& key_path, const std::wstring& value_name,
                                   std::uint32_t value);
#endif

}  // namespace harbix::app

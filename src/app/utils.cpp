#include "app/utils.h"

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ipv4.h"
#include "app/logging.h"
#include "app/settings.h"
#include "app/settings_table.h"
#include "platform/folders.h"
#ifdef _WIN32
#include "platform/registry.h"
#endif

namespace harbix::app {
namespace {

constexpr std::string_view kUnits = "KMGTPEZY";

std::size_t units_after(std::string_view start) {
  if (start.empty()) return 0;
  std::size_t i = start.size() == 1 ? kUnits.find(start[0]) : std::string_view::npos;
  if (i == std::string_view::npos) throw std::invalid_argument("unknown unit '" + std::string(start) + "'");
  return i + 1;
}

std::string with_unit(double n, std::string_view start, const std::string& unscaled) {
  std::string_view units = kUnits.substr(units_after(start));
  for (std::size_t i = units.size(); i-- > 0;) {
    double value = std::ldexp(1.0, static_cast<int>(10 * (i + 1)));
    if (n >= value) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f%c", n / value, units[i]);
      return buf;
    }
  }
  return unscaled + (start.empty() ? std::string("B") : std::string(start));
}

}  // namespace

std::string ipIncrease(std::string_view address, std::int64_t n) {
  auto ip = Ipv4::parse(address);
  if (!ip) throw std::invalid_argument("not an IPv4 address: " + std::string(address));
  // Unsigned arithmetic wraps modulo 2^32, which is exactly the address space's wrap-around.
  ip->value += static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
  return ip->text();
}

int mask_to_int(std::string_view mask) {
  auto m = Ipv4::parse(mask);
  if (!m) throw std::invalid_argument("not a dotted mask: " + std::string(mask));
  return std::popcount(m->value);
}

bool checkmask(std::string_view mask) {
  auto m = Ipv4::parse(mask);
  if (!m) return false;
  std::uint32_t v = m->value;
  if (v == 0) return false;
  // Contiguous: the inverted mask is 2^k - 1, i.e. no one-bit follows a zero-bit.
  std::uint32_t inv = ~v;
  return (inv & (inv + 1)) == 0;
}

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) value = 0.0;  // no "-0"
  // Fixed notation with the fewest digits that read back as the same double: 512.0 gives
  // "512", 0.2 gives "0.2", 1e-05 gives "0.00001".
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  return std::string(buf, end);
}

std::string bytes2human(std::int64_t n, std::string_view start) {
  return with_unit(static_cast<double>(n), start, std::to_string(n));
}

std::string bytes2human(double n, std::string_view start) { return with_unit(n, start, shortest_decimal(n)); }

std::string int2time(double t, std::string_view format) {
  std::time_t secs = static_cast<std::time_t>(std::floor(t));
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  std::string pattern(format);
  std::vector<char> buf(256 + pattern.size() * 4);
  std::size_t n = std::strftime(buf.data(), buf.size(), pattern.c_str(), &local);
  return std::string(buf.data(), n);
}

std::string seconds2time(std::int64_t seconds) {
  // Floor division, so a negative duration still reads hours:minutes:seconds with 0..59 parts.
  std::int64_t h = seconds / 3600 - (seconds % 3600 < 0 ? 1 : 0);
  std::int64_t rest = seconds - h * 3600;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(rest / 60),
                static_cast<long long>(rest % 60));
  return buf;
}

std::string repair_utf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Length of the sequence and the range its second byte must lie in (this is what rules
    // out overlong forms, surrogates and code points above U+10FFFF).
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3, low = 0xA0;
    } else if (lead == 0xED) {
      length = 3, high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4, high = 0x8F;
    }
    std::size_t next = i + 1;
    bool whole = length > 0;
    for (std::size_t k = 1; whole && k < length; ++k, ++next) {
      if (next >= bytes.size()) {
        whole = false;
        break;
      }
      const auto b = static_cast<unsigned char>(bytes[next]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) whole = false;
      if (!whole) break;
    }
    if (whole) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      // The lead byte and the continuation bytes that were still right are one ill-formed part.
      out += kReplacement;
      i = next;
    }
  }
  return out;
}

std::string read_file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  std::string text;
  char piece[65536];
  // A failing read inside the stream sets badbit (the file buffer throws, the stream catches).
  while (in.read(piece, sizeof piece) || in.gcount() > 0) text.append(piece, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot read " + file.string());
  return text;
}

std::string get_desktop_path() { return platform::desktop_folder(); }
std::string get_document_path() { return platform::documents_folder(); }
std::string get_sysdownload_path() { return platform::downloads_folder(); }
std::string get_download_path() {
  const Setting& s = setting("download_path");
  return get_config(s.section, s.key);
}

struct ThreadHandle::State {
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  bool done = false;
};

bool ThreadHandle::done() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void ThreadHandle::wait() const {
  std::unique_lock lock(state_->mutex);
  state_->cv.wait(lock, [&] { return state_->done; });
}

std::shared_ptr<ThreadHandle> new_thread(std::function<void()> function, bool join) {
  auto handle = std::shared_ptr<ThreadHandle>(new ThreadHandle);
  handle->state_ = std::make_shared<ThreadHandle::State>();
  std::thread([fn = std::move(function), state = handle->state_] {
    try {
      fn();
    } catch (const std::exception& e) {
      logger()->error("background thread failed: {}", e.what());
    } catch (...) {
      logger()->error("background thread failed with an unknown error");
    }
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  if (join) handle->wait();
  return handle;
}

#ifdef _WIN32
void check_and_create_registry_key(const std::wstring& key_path, const std::wstring& value_name,
                                   std::uint32_t value) {
  if (platform::user_registry_key_exists(key_path)) return;
  try {
    platform::create_user_registry_dword(key_path, value_name, value);
  } catch (const std::exception& e) {
    logger()->error("registry key could not be created: {}", e.what());
    throw;
  }
}
#endif

}  // namespace harbix::app

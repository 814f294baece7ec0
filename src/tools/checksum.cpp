#include "tools/checksum.h"

#include <chrono>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "app/utils.h"
#include "platform/file.h"

namespace harbix::tools {
namespace {

namespace fs = std::filesystem;

// Large enough that the digests, not the system calls, set the pace; small enough to stay in
// the cache while both digests pass over it.
constexpr std::size_t kChunk = 256 * 1024;

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

DigestCtx digest_ctx(const EVP_MD* md) {
  DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) throw ChecksumError("OpenSSL: digest init failed");
  return ctx;
}

std::string hex_final(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &length) != 1) throw ChecksumError("OpenSSL: digest final failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string local_time_text(fs::file_time_type when) {
  const auto since_epoch = std::chrono::file_clock::to_sys(when).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return app::int2time(static_cast<double>(seconds), "%Y-%m-%d %H:%M:%S");
}

}  // namespace

Digests file_digests(const fs::path& file, const ChecksumProgress& progress, std::stop_token stop) {
  const std::string name = utf8(file);
  try {
    platform::File in(name, platform::File::Mode::read);
    const std::uint64_t total = in.size();
    DigestCtx md5 = digest_ctx(EVP_md5());
    DigestCtx sha1 = digest_ctx(EVP_sha1());
    std::vector<char> buffer(kChunk);
    Digests out;
    for (;;) {
      if (stop.stop_requested()) throw ChecksumStopped();
      const std::size_t got = in.read_at(buffer.data(), buffer.size(), out.bytes);
      if (got == 0) break;
      if (EVP_DigestUpdate(md5.get(), buffer.data(), got) != 1 || EVP_DigestUpdate(sha1.get(), buffer.data(), got) != 1)
        throw ChecksumError("OpenSSL: digest update failed");
      out.bytes += got;
      if (progress) progress(out.bytes, total);
    }
    out.md5 = hex_final(md5.get());
    out.sha1 = hex_final(sha1.get());
    return out;
  } catch (const platform::FileError& e) {
    throw ChecksumError(e.what());
  }
}

ChecksumRow checksum_row(const fs::path& file, const ChecksumProgress& progress, std::stop_token stop) {
  Digests digests = file_digests(file, progress, stop);
  std::error_code error;
  const auto size = fs::file_size(file, error);
  const auto modified = error ? fs::file_time_type{} : fs::last_write_time(file, error);
  if (error) throw ChecksumError(utf8(file) + ": " + error.message());
  return ChecksumRow{utf8(file.filename()),
                     std::move(digests.md5),
                     std::move(digests.sha1),
                     local_time_text(modified),
                     app::bytes2human(static_cast<std::int64_t>(size)),
                     utf8(file)};
}

std::vector<fs::path> folder_files(const fs::path& folder,
                                   const std::function<void(const fs::path&, const std::string&)>& skipped) {
  std::vector<fs::path> files;
  // Folders still to list, the next one at the back: each folder's sub-folders go on in
  // reverse, so they come off in listing order, each tree whole before its next sibling.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    std::vector<fs::path> subfolders;
    std::error_code error;
    fs::directory_iterator it(current, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
      std::error_code kind_error;
      if (it->is_symlink(kind_error) ? it->is_directory(kind_error) : false) continue;
      if (it->is_directory(kind_error))
        subfolders.push_back(it->path());
      else
        files.push_back(it->path());
    }
    if (error && skipped) skipped(current, error.message());
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  return files;
}

}  // namespace harbix::tools

#pragma once
// Fetching the maker's current log catalogue and putting it in place of the local one. The
// body must have the catalogue's form before it replaces anything, and the file is replaced
// through a temporary file and a rename, so a broken reply or a crash mid-way never leaves a
// half-written or foreign loglist.json behind. Blocking; callable from any thread.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace harbix::vdi {

inline constexpr std::string_view kCataloguePath = "/harbix/loglist.json";
inline constexpr std::chrono::seconds kCatalogueTimeout{10};

struct HttpReply {
  long status = 0;
  std::string body;
};

// The catalogue's address on the file server ("http(s)://host[:port]"); an empty or malformed
// server throws std::invalid_argument.
std::string catalogue_url(std::string_view server);
// One GET with a time limit for the whole exchange; a network failure throws
// std::runtime_error with libcurl's text. Redirects are not followed.
HttpReply http_get(const std::string& url, std::chrono::milliseconds timeout = kCatalogueTimeout);
// Writes `body` over `file` when it parses as a catalogue; otherwise throws
// std::runtime_error with the reason and the file stays as it was.
void replace_catalogue(const std::filesystem::path& file, std::string_view body);

}  // namespace harbix::vdi

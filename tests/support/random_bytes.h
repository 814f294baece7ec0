#pragma once
// Reproducible pseudo-random test data: the same seed gives the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace harbix::test {

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t v = gen();
    std::memcpy(s.data() + i, &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

}  // namespace harbix::test

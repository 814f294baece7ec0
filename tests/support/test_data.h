#pragma once
// Captured output kept under tests/data/, read whole and byte for byte; a missing file fails the
// test that asked for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace harbix::test {

inline std::string test_data(const std::filesystem::path& relative) {
  std::ifstream in(std::filesystem::path(HARBIX_SOURCE_DIR) / "tests" / "data" / relative, std::ios::binary);
  EXPECT_TRUE(in) << "tests/data/" << relative.string();
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace harbix::test

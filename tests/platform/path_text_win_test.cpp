// Paths the simulator's narrow calls take: a name outside the ANSI code page goes by its short name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/path_text.h"
#include "platform/win32_headers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(PathText, ANameOutsideTheCodePageGoesByItsShortName) {
  const fs::path folder = qor::test::makeTempDir() / L"王伟\U0001F600 Jürgen";
  fs::create_directories(folder);
  const fs::path plan = folder / L"plan.pln";
  qor::test::writeFile(plan, "flight plan");

  const std::optional<std::string> text = platform::simulatorPathText(plan);
  if (!text) {
    // Only a volume without short names may refuse it.
    EXPECT_EQ(GetShortPathNameW(plan.c_str(), nullptr, 0), 0u) << "a short name exists but was not taken";
    return;
  }
  // The narrow text names the same file: read back through the ANSI call.
  std::FILE* file = std::fopen(text->c_str(), "rb");
  ASSERT_NE(file, nullptr) << *text;
  char bytes[32] = {};
  const std::size_t read = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  EXPECT_EQ(std::string(bytes, read), "flight plan");
}

TEST(PathText, AMissingFileOutsideTheCodePageIsNone) {
  EXPECT_EQ(platform::simulatorPathText(qor::test::makeTempDir() / L"王伟\U0001F600.pln"), std::nullopt);
}

}  // namespace

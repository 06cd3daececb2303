// The tests' BGL writer against the writer of tools/fixtures, whose files for the cases of
// data/bgl_writer_cases.json the build makes: the same bytes for each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bgl_fixture.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Four bytes a word, so that a difference shows where it is.
std::string lf_hex(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    out += fmt::format("{}{:02x}", i == 0 ? "" : i % 4 == 0 ? " " : "", static_cast<unsigned char>(bytes[i]));
  return out;
}

TEST(BglWriterTest, WritesWhatTheToolsWriterWrites) {
  // The build writes them beside the tests' temporary folder, which CTest names (a second variable would not reach
  // the tests discovered one by one: a list in their environment shifts the properties that follow it).
  const char* tmp = std::getenv("TARVELON_TEST_TMP");
  ASSERT_NE(tmp, nullptr) << "TARVELON_TEST_TMP names the tests' folder";
  const fs::path fixtures = fs::path(tmp).parent_path() / "fixtures";
  const test::json cases =
      test::json::parse(test::readFile(test::repoRoot() / "tests" / "apf" / "data" / "bgl_writer_cases.json"));
  ASSERT_FALSE(cases.empty());
  for (const test::json& item : cases) {
    const std::string name = item.at("out").get<std::string>();
    SCOPED_TRACE(name);
    const fs::path made = fixtures / "bgl_writer_cases" / name;
    ASSERT_TRUE(fs::exists(made)) << made.string();
    EXPECT_EQ(lf_hex(test::bglBytes(item.at("layout"))), lf_hex(test::readFile(made)));
  }
}

}  // namespace
}  // namespace qor

// The start-up clean-up in a learned folder deeper than the 260 characters of a plain Windows path.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "shell/lifecycle.h"
#include "support/settings_fixture.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class DeepStartUpTest : public SettingsTest {};

// The leftover temporary deep in the learned folder goes; a wrong listing would show the working folder's names
// instead, and a like-named temporary there must stay.
TEST_F(DeepStartUpTest, TheCleanUpFindsTemporariesBelowDeepFolders) {
  const fs::path deep = deepPath(dir() / g_pathLearnedThirdparty, 320);
  writeFile(deep / "LOWW.xml", "whole");
  writeFile(deep / "LOWW.xml.tmp", "cut sh");
  writeFile(dir() / "LOWW.xml", "the working folder's");
  writeFile(dir() / "LOWW.xml.tmp", "the working folder's");

  lf_createOutputFolders();

  EXPECT_FALSE(fs::exists(deep / "LOWW.xml.tmp"));
  EXPECT_EQ(readFile(deep / "LOWW.xml"), "whole");
  EXPECT_EQ(readFile(dir() / "LOWW.xml.tmp"), "the working folder's");
}

}  // namespace
}  // namespace qor::test

// The internet zone mark on Windows: the Zone.Identifier stream beside the file's own bytes.
#ifdef _WIN32

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/win32_headers.h"
#include "platform/zone_mark.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

class ZoneMarkTest : public test::TempDirTest {};

TEST_F(ZoneMarkTest, MarksTheFileAndKeepsItsBytes) {
  // A one-letter name: with the colon of the stream it would read as a drive unless the path is whole.
  for (const char* name : {"install_new_version.exe", "a"}) {
    SCOPED_TRACE(name);
    test::writeFile(name, "MZ installer");
    // Joined as text: path's operator/ would take "a:" for a drive.
    const std::wstring stream = dir().wstring() + L"\\" + fs::path(name).wstring() + L":Zone.Identifier";
    for (int pass = 0; pass < 2; ++pass) {
      std::error_code ec;
      EXPECT_TRUE(platform::markFromInternet(name, ec)) << ec.message();
      // A second mark replaces the first.
      EXPECT_EQ(test::readFile(stream), platform::kInternetZoneMark);
    }
    EXPECT_EQ(test::readFile(dir() / name), "MZ installer");
    // wine keeps the stream as a file of its own, which the folder's removal would take for a drive.
    DeleteFileW(stream.c_str());
  }
}

TEST_F(ZoneMarkTest, AMarkThatCannotBeWrittenSaysWhy) {
  std::error_code ec;
  EXPECT_FALSE(platform::markFromInternet(dir() / "missing" / "install_new_version.exe", ec));
  EXPECT_TRUE(ec);
}

}  // namespace

#endif  // _WIN32

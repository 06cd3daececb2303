// Windows' long-path form, made from each form of path a Windows user's folders come in: only text, on every system.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/textfile.h"
#include "platform/long_path.h"

namespace {

using qor::wide_to_utf8;

// Drive D's current folder, as Windows keeps one for each drive; drive E has none.
std::optional<std::wstring> driveFolder(wchar_t drive) {
  if (drive == L'D' || drive == L'd') return L"D:\\dfolder";
  return std::nullopt;
}

std::string shown(const std::optional<std::wstring>& text) { return text ? wide_to_utf8(*text) : "(none)"; }

TEST(LongPathFormTest, KeepsTheRootOfEveryForm) {
  const struct {
    const char* name;
    const wchar_t* path;
    const wchar_t* current;
    const wchar_t* expected;
  } rows[] = {
      {"drive", L"C:\\a\\b", L"E:\\w", L"\\\\?\\C:\\a\\b"},
      {"drive, slashes, dots and a separator at the end", L"C:/a/./b/../c/", L"E:\\w", L"\\\\?\\C:\\a\\c"},
      {"drive root", L"C:\\", L"E:\\w", L"\\\\?\\C:\\"},
      {".. above the drive root", L"C:\\..\\..\\a", L"E:\\w", L"\\\\?\\C:\\a"},
      {"share", L"\\\\server\\share\\a\\b", L"C:\\w", L"\\\\?\\UNC\\server\\share\\a\\b"},
      {"share with slashes", L"//server/share/a/", L"C:\\w", L"\\\\?\\UNC\\server\\share\\a"},
      {"share root", L"\\\\server\\share", L"C:\\w", L"\\\\?\\UNC\\server\\share\\"},
      {".. above the share", L"\\\\server\\share\\a\\..\\..\\b", L"C:\\w", L"\\\\?\\UNC\\server\\share\\b"},
      {"long drive kept as it is", L"\\\\?\\C:\\a\\..\\b", L"C:\\w", L"\\\\?\\C:\\a\\..\\b"},
      {"long share kept as it is", L"\\\\?\\UNC\\server\\share\\a", L"C:\\w", L"\\\\?\\UNC\\server\\share\\a"},
      {"device path", L"\\\\.\\C:\\a\\..\\b", L"C:\\w", L"\\\\.\\C:\\b"},
      {"relative, current on a drive", L"a\\b", L"C:\\w", L"\\\\?\\C:\\w\\a\\b"},
      {"relative, current on a share", L"a/b", L"\\\\server\\share\\w", L"\\\\?\\UNC\\server\\share\\w\\a\\b"},
      {"relative, current long", L"a\\b", L"\\\\?\\C:\\w", L"\\\\?\\C:\\w\\a\\b"},
      {"relative, current long share", L"a\\b", L"\\\\?\\UNC\\server\\share\\w", L"\\\\?\\UNC\\server\\share\\w\\a\\b"},
      {"the current folder itself", L".", L"\\\\server\\share\\w\\", L"\\\\?\\UNC\\server\\share\\w"},
      {".. above the current share", L"..\\..\\..\\x", L"\\\\server\\share\\w", L"\\\\?\\UNC\\server\\share\\x"},
      {".. above the current long drive", L"..\\..\\x", L"\\\\?\\C:\\w", L"\\\\?\\C:\\x"},
      {".. above the current long share", L"..\\..\\x", L"\\\\?\\UNC\\server\\share\\w",
       L"\\\\?\\UNC\\server\\share\\x"},
      {"root of the current share", L"\\x", L"\\\\server\\share\\w", L"\\\\?\\UNC\\server\\share\\x"},
      {"root of the current long drive", L"\\x", L"\\\\?\\C:\\w", L"\\\\?\\C:\\x"},
      {"current drive", L"c:x", L"\\\\?\\C:\\w", L"\\\\?\\C:\\w\\x"},
      {"another drive's current folder", L"D:x\\..\\y", L"C:\\w", L"\\\\?\\D:\\dfolder\\y"},
      {"a drive without a current folder", L"E:x", L"C:\\w", L"\\\\?\\E:\\x"},
      {"another drive, current on a share", L"D:", L"\\\\server\\share\\w", L"\\\\?\\D:\\dfolder"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(platform::longPathForm(row.path, row.current, driveFolder)), wide_to_utf8(row.expected));
  }
}

TEST(LongPathFormTest, APathWithoutARootIsNone) {
  const struct {
    const char* name;
    const wchar_t* path;
    const wchar_t* current;
  } rows[] = {
      {"empty", L"", L"C:\\w"},
      {"a share without its name", L"\\\\server", L"C:\\w"},
      {"a share without its server", L"\\\\", L"C:\\w"},
      {"a long share without its name", L"//?/UNC/server", L"C:\\w"},
      {"relative to a relative current folder", L"a", L"w"},
      {"relative to no current folder", L"a", L""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(shown(platform::longPathForm(row.path, row.current, driveFolder)), "(none)");
  }
}

}  // namespace

// Error texts reach the log in UTF-8 although the runtime writes its messages in the ANSI code page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/log.h"
#include "platform/win32_headers.h"
#include "support/test_support.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A category whose messages are ANSI text, as the runtime's are on a localized system.
class AnsiCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "ansi"; }
  std::string message(int) const override {
    return "Le chemin d'acc\xE8s sp\xE9"
           "cifi\xE9 est introuvable";
  }
};

const AnsiCategory g_ansi;

using ErrorText = test::TempDirTest;

TEST_F(ErrorText, RuntimeMessagesInTheCodePageReachTheLogAsUtf8) {
  ASSERT_EQ(GetACP(), 1252u) << "the fixture's message is Windows-1252";
  const std::error_code ec(3, g_ansi);
  const std::string message = "Le chemin d'accès spécifié est introuvable";
  const fs::filesystem_error error("status", fs::path(L"C:\\Users\\Jürgen\\王伟"), ec);
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      {"error code", gf_errorText(ec), message},
      {"file-system error, its path kept", gf_errorText(error), message},
      {"file-system error names its path", gf_errorText(error), "C:\\Users\\Jürgen\\王伟"},
  };
  gf_openLog();
  for (const auto& row : rows) {
    EXPECT_THAT(row.text, HasSubstr(row.expected)) << row.name;
    gf_logLine(row.text);
  }
  EXPECT_THAT(test::logText(), HasSubstr(message));
}

}  // namespace
}  // namespace qor

// The test SimConnect library under wine hands the stand-in a flight plan only by what the Windows file calls open
// from its narrow path, as the simulator reads it; anything else goes marked unopened.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/path_text.h"
#include "platform/simconnect_plan.h"
#include "platform/win32_headers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using UnixName = char*(CDECL*)(LPCWSTR);

UnixName lf_unixNameCall() {
  const FARPROC exported = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  return reinterpret_cast<UnixName>(reinterpret_cast<void*>(exported));
}

std::string lf_utf8(const std::wstring& wide) {
  const int units = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

enum class Form { Simulator, Utf8, Missing, Relative };

struct PlanRow {
  const char* name;
  const wchar_t* folder;
  Form form;
  bool opens;
};

TEST(StandInPlanPath, OnlyWhatTheNarrowPathOpensReachesTheStandIn) {
  const UnixName unixName = lf_unixNameCall();
  if (unixName == nullptr) GTEST_SKIP() << "not under wine: the path goes on as it is";
  const PlanRow rows[] = {
      {"latin_in_the_code_page", L"J\u00fcrgen Zo\u00eb", Form::Simulator, true},
      {"cjk_by_its_short_name", L"\u738b\u4f1f J\u00fcrgen", Form::Simulator, true},
      {"latin_in_utf8", L"J\u00fcrgen Zo\u00eb", Form::Utf8, false},
      {"cjk_in_utf8", L"\u738b\u4f1f J\u00fcrgen", Form::Utf8, false},
      {"missing_file", L"plain", Form::Missing, false},
      {"relative_path", L"plain", Form::Relative, false},
  };
  const fs::path dir = qor::test::makeTempDir();
  for (const PlanRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path plan = dir / row.folder / L"plan.pln";
    fs::create_directories(plan.parent_path());
    qor::test::writeFile(plan, "flight plan");
    std::string text;
    switch (row.form) {
      case Form::Simulator: {
        const std::optional<std::string> narrow = platform::simulatorPathText(plan);
        if (!narrow) GTEST_SKIP() << "this volume keeps no short names";
        text = *narrow;
        break;
      }
      case Form::Utf8:
        // A code page of UTF-8 would read these bytes as the simulator does.
        if (GetACP() == CP_UTF8) continue;
        text = lf_utf8(plan.native());
        break;
      case Form::Missing: text = *platform::simulatorPathText(plan.parent_path()) + "\\missing.pln"; break;
      case Form::Relative: text = "plan.pln"; break;
    }
    const platform::StandInPlanPath handed = platform::standInPlanPath(text.c_str());
    EXPECT_EQ(handed.unopened, !row.opens) << handed.text;
    if (!row.opens) {
      EXPECT_EQ(handed.text, text);
      continue;
    }
    char* name = unixName(plan.c_str());
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(handed.text, std::string(name));
    HeapFree(GetProcessHeap(), 0, name);
  }
  fs::remove_all(dir);
}

}  // namespace

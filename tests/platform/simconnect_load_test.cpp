// Loading SimConnect.dll on Windows: each way the load fails tells the user its own cause.
#ifdef _WIN32

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/simconnect.h"
#include "platform/win32_headers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

class SimConnectLoadTest : public test::TempDirTest {};

void lf_put(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A well-formed 32-bit (PE32, i386) DLL with one code section and no entry point.
std::string lf_pe32Dll() {
  std::vector<unsigned char> b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  lf_put(b, 0x3C, 0x40, 4);
  b[0x40] = 'P';
  b[0x41] = 'E';
  std::size_t at = 0x44;  // file header
  lf_put(b, at, 0x014C, 2);       // i386
  lf_put(b, at + 2, 1, 2);        // one section
  lf_put(b, at + 16, 0xE0, 2);    // optional header size of PE32
  lf_put(b, at + 18, 0x2102, 2);  // executable image, 32-bit machine, DLL
  at = 0x58;                      // optional header
  lf_put(b, at, 0x10B, 2);        // PE32
  lf_put(b, at + 4, 0x200, 4);    // size of code
  lf_put(b, at + 20, 0x1000, 4);  // base of code
  lf_put(b, at + 24, 0x1000, 4);  // base of data
  lf_put(b, at + 28, 0x10000000, 4);
  lf_put(b, at + 32, 0x1000, 4);  // section alignment
  lf_put(b, at + 36, 0x200, 4);   // file alignment
  lf_put(b, at + 40, 6, 2);       // operating system 6.0
  lf_put(b, at + 48, 6, 2);       // subsystem 6.0
  lf_put(b, at + 56, 0x2000, 4);  // size of image
  lf_put(b, at + 60, 0x200, 4);   // size of headers
  lf_put(b, at + 68, 2, 2);       // GUI subsystem
  lf_put(b, at + 72, 0x100000, 4);
  lf_put(b, at + 76, 0x1000, 4);
  lf_put(b, at + 80, 0x100000, 4);
  lf_put(b, at + 84, 0x1000, 4);
  lf_put(b, at + 92, 16, 4);  // data directories, all empty
  at = 0x138;                 // section header
  for (char c : std::string(".text")) b[at++] = static_cast<unsigned char>(c);
  at = 0x138;
  lf_put(b, at + 8, 0x1000, 4);        // virtual size
  lf_put(b, at + 12, 0x1000, 4);       // virtual address
  lf_put(b, at + 16, 0x200, 4);        // raw size
  lf_put(b, at + 20, 0x200, 4);        // raw data
  lf_put(b, at + 36, 0x60000020, 4);   // code, execute, read
  b[0x200] = 0xC3;                     // ret
  return std::string(b.begin(), b.end());
}

fs::path lf_testFolder() {
  std::wstring exe(32768, L'\0');
  exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
  return fs::path(exe).parent_path();
}

// Built by the test build with an import from tarvelon_absent.dll, which lies in a folder of its own.
fs::path lf_needsAbsentDll() { return lf_testFolder() / "fixture_dlls" / "needs_absent.dll"; }

TEST_F(SimConnectLoadTest, EachFailureNamesItsCause) {
  struct Row {
    const char* name;
    std::function<void(const fs::path& dll)> make;
    std::vector<std::string> shown;  // each part in the message, in this order
  };
  HANDLE held = INVALID_HANDLE_VALUE;
  const Row rows[] = {
      {"absent", [](const fs::path&) {}, {"SimConnect.dll is missing: it belongs in the program folder "}},
      {"a library it imports is missing",
       [](const fs::path& dll) { fs::copy_file(lf_needsAbsentDll(), dll); },
       {std::string(platform::kNeedsMissingLibrary) + "; program folder "}},
      // Neither the program's folder nor the working folder: found only beside the library that imports it.
      {"a library it imports lies beside it",
       [](const fs::path& dll) {
         fs::copy_file(lf_needsAbsentDll(), dll);
         fs::copy_file(lf_testFolder() / "absent" / "tarvelon_absent.dll", dll.parent_path() / "tarvelon_absent.dll");
       },
       {"SimConnect.dll belongs to another simulator version: it has no SimConnect_Open; program folder "}},
      {"32-bit", [](const fs::path& dll) { test::writeFile(dll, lf_pe32Dll()); },
       {std::string(platform::kNotX64) + "; program folder "}},
      {"no library at all", [](const fs::path& dll) { test::writeFile(dll, "not a library\r\n"); },
       {std::string(platform::kNotX64) + "; program folder "}},
      // Another program holds the file open for itself alone.
      {"any other error: its number and the system's text",
       [&held](const fs::path& dll) {
         fs::copy_file(lf_needsAbsentDll(), dll);
         held = CreateFileW(dll.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(held, INVALID_HANDLE_VALUE);
       },
       {"SimConnect.dll cannot be loaded (Windows error 32: ", "); program folder "}},
  };
  ASSERT_TRUE(fs::exists(lf_needsAbsentDll())) << lf_needsAbsentDll().string();
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path folder = fs::absolute(dir() / std::to_string(n++));
    fs::create_directory(folder);
    row.make(folder / "SimConnect.dll");
    const std::optional<std::string> problem = qor::simconnect_test::libraryProblemIn(folder);
    if (held != INVALID_HANDLE_VALUE) {
      CloseHandle(held);
      held = INVALID_HANDLE_VALUE;
    }
    if (!problem) {
      ADD_FAILURE() << "no problem reported";
      continue;
    }
    std::size_t from = 0;
    for (const std::string& part : row.shown) {
      const std::size_t found = problem->find(part, from);
      if (found == std::string::npos) {
        ADD_FAILURE() << "'" << part << "' in: " << *problem;
        break;
      }
      from = found + part.size();
    }
    // The folder the user has to look into ends the message.
    EXPECT_TRUE(problem->ends_with(folder.string())) << *problem;
  }
}

}  // namespace

#endif  // _WIN32

// The platform's path calls through each form a Windows user's folder comes in: a drive, a share, the long forms of
// both, and relative to a working folder in each of them; at any depth.
#ifdef _WIN32

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_copy.h"
#include "platform/file_replace.h"
#include "platform/folder_entries.h"
#include "platform/new_file.h"
#include "platform/win32_headers.h"
#include "platform/zone_mark.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;

// The same folder through its drive's administrative share, \\localhost\c$\x for C:\x, which Windows offers to
// administrators and scripts/wine-run.sh makes in the wine prefix.
std::wstring shareOf(const fs::path& local) {
  const std::wstring& text = local.native();
  return L"\\\\localhost\\" + text.substr(0, 1) + L"$" + text.substr(2);
}

std::wstring longShareOf(const fs::path& local) { return L"\\\\?\\UNC\\" + shareOf(local).substr(2); }

// A path to a folder, and the working folder it is read in (empty: the test's own).
struct Named {
  std::wstring working;
  fs::path path;
};

struct Form {
  const char* name;
  std::function<Named(const fs::path& test, const fs::path& folder)> named;
};

std::wstring relativeTo(const fs::path& base, const fs::path& folder) {
  return folder.lexically_relative(base).native();
}

// folder lies below test, the test's own folder; test holds an empty folder "x".
const Form kForms[] = {
    {"drive",
     [](const fs::path&, const fs::path& f) {
       return Named{{}, f};
     }},
    {"long drive",
     [](const fs::path&, const fs::path& f) {
       return Named{{}, L"\\\\?\\" + f.native()};
     }},
    {"share",
     [](const fs::path&, const fs::path& f) {
       return Named{{}, shareOf(f)};
     }},
    {"long share",
     [](const fs::path&, const fs::path& f) {
       return Named{{}, longShareOf(f)};
     }},
    {"share, .. at its root",
     [](const fs::path&, const fs::path& f) {
       const std::wstring share = shareOf(f);
       const std::size_t root = share.find(L'\\', share.find(L'\\', 2) + 1);
       return Named{{}, share.substr(0, root) + L"\\..\\.." + share.substr(root)};
     }},
    {"relative, working on the drive",
     [](const fs::path& t, const fs::path& f) {
       return Named{{}, relativeTo(t, f)};
     }},
    {"relative, working on the share",
     [](const fs::path& t, const fs::path& f) {
       return Named{shareOf(t / "x"), L"..\\" + relativeTo(t, f)};
     }},
    {"relative, working long",
     [](const fs::path& t, const fs::path& f) {
       return Named{L"\\\\?\\" + t.native(), relativeTo(t, f)};
     }},
    {"relative, working on the long share",
     [](const fs::path& t, const fs::path& f) {
       return Named{longShareOf(t), relativeTo(t, f)};
     }},
    {"relative to the drive's own working folder",
     [](const fs::path& t, const fs::path& f) {
       return Named{{}, f.native().substr(0, 2) + relativeTo(t, f)};
     }},
    {"from the root of the working share",
     [](const fs::path& t, const fs::path& f) {
       return Named{shareOf(t), f.native().substr(2)};
     }},
};

class PathFormsTest : public test::TempDirTest {
 protected:
  void SetUp() override {
    test::TempDirTest::SetUp();
    // Backslashes only, as the long forms made from it need.
    folder_ = fs::path(dir()).make_preferred();
    ASSERT_EQ(folder_.native().substr(1, 2), L":\\") << "the test folder is on no drive: " << dir().string();
    fs::create_directory(folder_ / "x");
  }

  const fs::path& folder() const { return folder_; }

  // Calls check with a shallow folder and a deep one, each holding marker.txt alone, and the path of each form to it.
  void inEachForm(const std::function<void(const fs::path& folder, const fs::path& path)>& check) {
    const fs::path shallow = folder_ / "shallow";
    const fs::path deep = test::deepPath(folder_ / "deep", 300);
    for (const fs::path& folder : {shallow, deep}) {
      fs::create_directories(folder);
      test::writeFile(folder / "marker.txt", "marker");
    }
    for (const Form& form : kForms) {
      for (const fs::path& folder : {shallow, deep}) {
        SCOPED_TRACE(std::string(form.name) + (folder == deep ? ", deep" : ""));
        inForm(form, folder, [&](const fs::path& path) { check(folder, path); });
      }
    }
  }

  // Calls check with the form's path while its working folder is current.
  void inForm(const Form& form, const fs::path& folder, const std::function<void(const fs::path&)>& check) {
    const Named named = form.named(folder_, folder);
    if (!named.working.empty()) {
      ASSERT_NE(SetCurrentDirectoryW(named.working.c_str()), 0)
          << "working folder " << fs::path(named.working).string() << ": error " << GetLastError();
    }
    check(named.path);
    ASSERT_NE(SetCurrentDirectoryW(dir().c_str()), 0);
  }

 private:
  fs::path folder_;
};

TEST_F(PathFormsTest, AFolderListsThroughEachForm) {
  inEachForm([](const fs::path&, const fs::path& path) {
    std::error_code ec;
    const std::vector<platform::FolderEntry> entries = platform::listFolder(path, ec);
    ASSERT_FALSE(ec) << path.string() << ": " << ec.message();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, path / "marker.txt");
    EXPECT_EQ(entries[0].kind, platform::EntryKind::File);
  });
}

// The resolved path comes without the long prefix, on the drive or the share the form names, and leads to the
// folder.
TEST_F(PathFormsTest, AFolderResolvesThroughEachForm) {
  const fs::path deep = test::deepPath(folder() / "deep", 300);
  inEachForm([&deep](const fs::path& folder, const fs::path& path) {
    std::error_code ec;
    const fs::path resolved = platform::resolvedFolderPath(path, ec);
    // Wine answers no more than MAX_PATH characters (ERROR_MORE_DATA), where Windows answers any length.
    if (ec && folder == deep && test::underWine()) return;
    ASSERT_FALSE(ec) << path.string() << ": " << ec.message();
    const std::wstring& text = resolved.native();
    EXPECT_TRUE(text.starts_with(L"\\\\localhost\\") || text.substr(1, 2) == L":\\") << resolved.string();
    EXPECT_TRUE(text.ends_with(folder.filename().native())) << resolved.string();
    const std::vector<platform::FolderEntry> entries = platform::listFolder(resolved, ec);
    ASSERT_FALSE(ec) << resolved.string() << ": " << ec.message();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path.filename(), "marker.txt");
  });
}

TEST_F(PathFormsTest, ATreeGoesThroughEachForm) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const fs::path top = folder() / "tree";
    const fs::path deep = test::deepPath(top, 300);
    fs::create_directories(deep);
    test::writeFile(deep / "marker.txt", "marker");
    test::writeFile(top / "file.txt", "file");
    inForm(form, top, [](const fs::path& path) {
      std::error_code ec;
      platform::removeTree(path, ec);
      EXPECT_FALSE(ec) << path.string() << ": " << ec.message();
    });
    EXPECT_FALSE(fs::exists(top));
    ASSERT_TRUE(fs::is_directory(folder() / "x")) << "more was removed than the tree";
  }
}

// Files made, copied, renamed, marked and read through the path calls that take one.
TEST_F(PathFormsTest, AFileIsMadeAndMovedThroughEachForm) {
  const fs::path shallow = folder() / "shallow";
  const fs::path deep = test::deepPath(folder() / "deep", 300);
  for (const Form& form : kForms) {
    for (const fs::path& folder : {shallow, deep}) {
      SCOPED_TRACE(std::string(form.name) + (folder == deep ? ", deep" : ""));
      fs::create_directories(folder);
      inForm(form, folder, [](const fs::path& path) {
        std::FILE* made = platform::createNewFile(path / "new.txt", true);
        ASSERT_NE(made, nullptr) << "createNewFile";
        std::fputs("made", made);
        std::fclose(made);
        EXPECT_EQ(platform::createNewFile(path / "new.txt", true), nullptr) << "an existing file made again";
        std::FILE* owned = platform::createOwnerOnlyFile(path / "owned.txt", true);
        ASSERT_NE(owned, nullptr) << "createOwnerOnlyFile";
        std::fclose(owned);
        std::error_code ec;
        EXPECT_FALSE(platform::othersHaveAccess(path / "owned.txt", ec));
        EXPECT_FALSE(ec) << "othersHaveAccess: " << ec.message();
        platform::copyFileOver(path / "new.txt", path / "copy.txt", ec);
        EXPECT_FALSE(ec) << "copyFileOver: " << ec.message();
        platform::renameOver(path / "copy.txt", path / "renamed.txt", ec);
        EXPECT_FALSE(ec) << "renameOver: " << ec.message();
        EXPECT_TRUE(platform::markFromInternet(path / "renamed.txt", ec)) << ec.message();
        EXPECT_FALSE(platform::isLink(path / "renamed.txt", ec));
        EXPECT_FALSE(ec) << "isLink: " << ec.message();
      });
      EXPECT_EQ(test::readFile(folder / "renamed.txt"), "made");
      // Joined as text: path's operator/ would take "renamed.txt:" for a drive.
      const std::wstring stream = (folder / "renamed.txt").native() + L":Zone.Identifier";
      EXPECT_EQ(test::readFile(stream), platform::kInternetZoneMark);
      // wine keeps the stream as a file of its own, which the folder's removal would take for a drive.
      DeleteFileW(stream.c_str());
      std::error_code ec;
      platform::removeTree(folder, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }
}

}  // namespace

#endif  // _WIN32

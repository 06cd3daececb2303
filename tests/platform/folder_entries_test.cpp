// Folder listings and tree removals at any depth: exactly the folder asked for, or an error.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folder_entries.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace test = qor::test;
using platform::EntryKind;

class FolderEntriesTest : public test::TempDirTest {
 protected:
  // A folder deeper than the 260 characters of a plain Windows path, holding a marker; the working folder
  // holds a decoy that a listing of the wrong folder would show.
  fs::path deepFolderWithMarker() {
    test::writeFile(dir() / "decoy.txt", "working folder");
    const fs::path deep = test::deepPath(dir(), 320);
    fs::create_directories(deep);
    test::writeFile(deep / "marker.txt", "deep");
    return deep;
  }
};

std::vector<std::string> names(const std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> result;
  for (const platform::FolderEntry& entry : entries) result.push_back(entry.path.filename().string());
  std::sort(result.begin(), result.end());
  return result;
}

TEST_F(FolderEntriesTest, ADeepFolderListsItselfHoweverItIsNamed) {
  const fs::path deep = deepFolderWithMarker();
  const fs::path relative = deep.lexically_relative(dir());
  fs::create_directory("x");
  const struct {
    const char* name;
    fs::path folder;
  } rows[] = {
      {"absolute", deep},
      {"relative to the working folder", relative},
      {"forward slashes", fs::path(relative.generic_string())},
      {"with a detour and a separator at its end", dir() / "x" / ".." / relative / ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    const std::vector<platform::FolderEntry> entries = platform::listFolder(row.folder, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(names(entries), std::vector<std::string>{"marker.txt"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, row.folder / "marker.txt");
  }
}

TEST_F(FolderEntriesTest, AFolderThatIsNoneIsAnError) {
  test::writeFile("file.txt", "x");
  for (const fs::path& folder : {dir() / "missing", test::deepPath(dir() / "missing", 320), dir() / "file.txt"}) {
    SCOPED_TRACE(folder.string());
    std::error_code ec;
    EXPECT_TRUE(platform::listFolder(folder, ec).empty());
    EXPECT_TRUE(ec);
  }
  std::error_code ec;
  fs::create_directory("empty");
  EXPECT_TRUE(platform::listFolder("empty", ec).empty());
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(FolderEntriesTest, ALinkIsListedAsALinkWithWhatItLeadsTo) {
  test::writeFile("target/plan.pln", "plan");
  test::writeFile("f/file.txt", "x");
  fs::create_directory("f/folder");
  std::string why;
  if (!test::makeFolderLink("f/folder link", dir() / "target", why)) {
    ASSERT_TRUE(test::onWindows()) << why;
    GTEST_SKIP() << "no folder link can be made here: " << why;
  }
  const bool fileLink = test::makeFileLink("f/file link", dir() / "target" / "plan.pln", why);
  std::error_code ec;
  std::vector<platform::FolderEntry> entries = platform::listFolder("f", ec);
  ASSERT_FALSE(ec) << ec.message();
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  const struct {
    const char* name;
    EntryKind kind;
    EntryKind target;
  } rows[] = {
      {"file link", EntryKind::Link, EntryKind::File},
      {"file.txt", EntryKind::File, EntryKind::File},
      {"folder", EntryKind::Folder, EntryKind::Folder},
      {"folder link", EntryKind::Link, EntryKind::Folder},
  };
  std::size_t at = 0;
  for (const auto& row : rows) {
    if (!fileLink && std::string(row.name) == "file link") continue;
    SCOPED_TRACE(row.name);
    ASSERT_LT(at, entries.size());
    EXPECT_EQ(entries[at].path.filename(), row.name);
    EXPECT_EQ(entries[at].kind, row.kind);
    EXPECT_EQ(entries[at].target, row.target);
    ++at;
  }
  EXPECT_EQ(at, entries.size());
}

// A folder keeps its identity whatever path leads to it, a link or junction included; another folder has
// another, and a path that leads to no folder has none.
TEST_F(FolderEntriesTest, AFolderIsKnownByItsIdentityWhateverPathLeadsToIt) {
  const fs::path deep = deepFolderWithMarker();
  const fs::path relative = deep.lexically_relative(dir());
  fs::create_directory("other");
  std::string why;
  const bool linked = test::makeFolderLinkOrUnixSide("link", deep, why);
  if (!linked) {
    ASSERT_TRUE(test::onWindows()) << why;
  }
  // Wine lists no Unix link to nothing.
  std::string danglingWhy;
  const bool dangling = test::makeFolderLink("dangling", dir() / "gone", danglingWhy);
  std::error_code ec;
  const platform::FolderIdentity identity = platform::folderIdentity(deep, ec);
  ASSERT_FALSE(ec) << ec.message();
  enum class Is { Same, Other, Nothing };
  const struct {
    const char* name;
    fs::path path;
    Is is;
    bool made;
  } rows[] = {
      {"relative to the working folder", relative, Is::Same, true},
      {"with a detour and a separator at its end", dir() / "other" / ".." / relative / "", Is::Same, true},
      {"through a link", dir() / "link", Is::Same, linked},
      {"its parent", deep.parent_path(), Is::Other, true},
      {"a sibling of the link", dir() / "other", Is::Other, true},
      {"a link to nothing", dir() / "dangling", Is::Nothing, dangling},
      {"missing", dir() / "missing", Is::Nothing, true},
  };
  for (const auto& row : rows) {
    if (!row.made) continue;
    SCOPED_TRACE(row.name);
    const platform::FolderIdentity got = platform::folderIdentity(row.path, ec);
    EXPECT_EQ(static_cast<bool>(ec), row.is == Is::Nothing) << ec.message();
    if (row.is != Is::Nothing) {
      EXPECT_EQ(got == identity, row.is == Is::Same);
    }
  }
  if (!linked) GTEST_SKIP() << "no folder link can be made here: " << why;
}

// A folder resolves to one path whatever path leads to it, a link or junction included, and that path leads to it:
// at any depth, and with Latin letters with accents, CJK and a character beyond the BMP in its name.
TEST_F(FolderEntriesTest, AFolderResolvesToOnePathWhateverPathLeadsToIt) {
  const fs::path named = dir() / fs::path(u8"Jürgen 王伟\U0001F600");
  const fs::path deep = deepFolderWithMarker() / fs::path(u8"Jürgen 王伟\U0001F600");
  fs::create_directories(named);
  fs::create_directories(deep);
  fs::create_directory("other");
  std::string why;
  const bool linked = test::makeFolderLinkOrUnixSide("link", named, why) &&
                      test::makeFolderLinkOrUnixSide(deep.parent_path() / "link", named, why);
  if (!linked) {
    ASSERT_TRUE(test::onWindows()) << why;
  }
  // Each path and the folder it leads to, none for a path that leads to nothing.
  struct Route {
    const char* name;
    fs::path path;
    const fs::path* folder;
  };
  const fs::path parent = dir();
  std::vector<Route> routes = {
      {"itself", named, &named},
      {"relative to the working folder", named.lexically_relative(dir()), &named},
      {"with a detour and a separator at its end", dir() / "other" / ".." / named.filename() / "", &named},
      {"deep down", deep, &deep},
      {"its parent", dir(), &parent},
      {"missing", dir() / "missing", nullptr},
  };
  if (linked) {
    routes.push_back({"through a link", dir() / "link", &named});
    routes.push_back({"through a link from deep down", deep.parent_path() / "link", &named});
  }
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::error_code ec;
    const fs::path resolved = platform::resolvedFolderPath(route.path, ec);
    // Wine answers no more than MAX_PATH characters (ERROR_MORE_DATA), where Windows answers any length.
    if (ec && route.folder == &deep && test::underWine()) continue;
    EXPECT_EQ(static_cast<bool>(ec), route.folder == nullptr) << ec.message();
    if (route.folder == nullptr) continue;
    EXPECT_TRUE(resolved.is_absolute()) << resolved.string();
    EXPECT_EQ(resolved.filename(), route.folder->filename()) << resolved.string();
    // The resolved path leads to the folder.
    const platform::FolderIdentity identity = platform::folderIdentity(resolved, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(identity, platform::folderIdentity(*route.folder, ec));
    EXPECT_EQ(resolved, platform::resolvedFolderPath(*route.folder, ec));
    // One look says the same, given the look at the folder whose listing showed it where that listing shows no
    // link (wine lists a Unix link as a plain folder).
    if (!route.path.is_absolute() || !route.path.has_filename()) continue;
    bool plain = false;
    for (const platform::FolderEntry& entry : platform::listFolder(route.path.parent_path(), ec))
      plain = plain || (entry.path.filename() == route.path.filename() && !entry.isLink());
    const platform::FolderLook parentLook = platform::lookAtFolder(route.path.parent_path(), nullptr);
    const platform::FolderLook look = platform::lookAtFolder(route.path, plain ? &parentLook : nullptr);
    EXPECT_FALSE(look.identityError) << look.identityError.message();
    EXPECT_FALSE(look.resolvedError) << look.resolvedError.message();
    EXPECT_EQ(look.identity, identity);
    EXPECT_EQ(look.resolved, resolved);
  }
  if (!linked) GTEST_SKIP() << "no folder link can be made here: " << why;
}

TEST_F(FolderEntriesTest, ATreeGoesWholeAtAnyDepthAndALinkGoesAsALink) {
  const fs::path deep = deepFolderWithMarker();
  test::writeFile("target/plan.pln", "plan");
  std::string why;
  const bool linked = test::makeFolderLink(deep / "link", dir() / "target", why);
  if (!linked) {
    ASSERT_TRUE(test::onWindows()) << why;
  }
  const fs::path top = dir() / deep.lexically_relative(dir()).begin()->string();

  std::error_code ec;
  platform::removeTree(top, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(test::readFile("target/plan.pln"), "plan");
  EXPECT_EQ(test::readFile("decoy.txt"), "working folder");

  platform::removeTree(top, ec);
  EXPECT_FALSE(ec) << "nothing there: " << ec.message();
}

// A separator or a "." after a link's name names the folder it leads to: the link still goes as a link, and what
// it leads to stays whole.
TEST_F(FolderEntriesTest, ALinkGoesAsALinkHoweverItsPathEnds) {
  using Text = fs::path::string_type;
  const fs::path::value_type separator = fs::path::preferred_separator;
  const fs::path::value_type dot = '.';
  // Each row has a link and a target of its own, so that a row that empties its target fails alone.
  struct Row {
    const char* name;
    Text before;  // put before the link's path
    Text after;   // put after it
  };
  std::vector<Row> rows = {
      {"a separator", {}, Text(1, separator)},
      {"two separators", {}, Text(2, separator)},
      {"a slash", {}, Text(1, '/')},
      {"a dot", {}, Text{separator, dot}},
      {"a dot and a separator", {}, Text{separator, dot, separator}},
  };
  if (test::onWindows())
    rows.push_back({"the long form and a separator", fs::path(R"(\\?\)").native(), Text(1, separator)});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string target = "target" + std::to_string(i);
    const fs::path link = dir() / ("link" + std::to_string(i));
    test::writeFile(target + "/plan.pln", "plan");
    std::string why;
    if (!test::makeFolderLink(link, dir() / target, why)) {
      ASSERT_TRUE(test::onWindows()) << why;
      GTEST_SKIP() << "no folder link can be made here: " << why;
    }
    std::error_code ec;
    platform::removeTree(fs::path(row.before + link.native() + row.after), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_EQ(test::readFile(target + "/plan.pln"), "plan");
    fs::remove(link, ec);
  }
}

}  // namespace

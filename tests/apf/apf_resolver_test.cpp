// Which file serves an airport: redirects and files of both local folders, then the stock archive.
#include "apf/apf_resolver.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apf_fixture.h"

namespace qor {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const IcaoCode kEddf("EDDF");
const IcaoCode kEdfz("EDFZ");  // supported, without stands

constexpr const char* kTpTxt = "airports/my_thirdparty/EDDF.txt";
constexpr const char* kTpXml = "airports/my_thirdparty/EDDF.xml";
constexpr const char* kSaTxt = "airports/my_simaddon/EDDF.txt";
constexpr const char* kSaXml = "airports/my_simaddon/EDDF.xml";

class ApfResolverTest : public test::ApfTest {};

TEST_F(ApfResolverTest, FileNames) {
  EXPECT_EQ(gf_icao2xmlName(kEddf), std::filesystem::path("EDDF.xml"));
  EXPECT_EQ(gf_icao2xmlText(kEddf), "EDDF.xml");
  EXPECT_EQ(gf_icao2txtName(kEddf), std::filesystem::path("EDDF.txt"));
}

struct PrecedenceRow {
  const char* name;
  std::vector<const char*> files;  // redirects point to the thirdparty or simaddon server folders
  const char* icao;
  const char* found;
};

TEST_F(ApfResolverTest, ThirdpartyBeforeSimaddonBeforeStockRedirectBeforeFile) {
  const PrecedenceRow rows[] = {
      {"all of them", {kTpTxt, kTpXml, kSaTxt, kSaXml}, "EDDF", "archive/thirdparty/Some%20Publisher/EDDF.xml"},
      {"thirdparty file before simaddon", {kTpXml, kSaTxt, kSaXml}, "EDDF", kTpXml},
      {"simaddon redirect before its file", {kSaTxt, kSaXml}, "EDDF", "archive/simaddon/EDDF.xml"},
      {"simaddon file", {kSaXml}, "EDDF", kSaXml},
      {"stock with stands", {}, "EDDF", "archive/stock/EDDF.xml"},
      {"no stock without stands", {}, "EDFZ", ""},
      {"unsupported airport", {}, "EDXX", ""},
  };
  for (const PrecedenceRow& r : rows) {
    std::filesystem::remove_all("airports");
    for (const char* file : r.files) {
      const std::string name(file);
      if (name == kTpTxt) test::writeFile(name, "archive/thirdparty/Some%20Publisher/EDDF.xml\n");
      else if (name == kSaTxt) test::writeFile(name, "archive/simaddon/EDDF.xml\n");
      else test::writeFile(name, "<root/>");
    }
    EXPECT_EQ(gf_utf8ToPath(gf_findApfPath(IcaoCode(r.icao))), gf_utf8ToPath(r.found)) << r.name;
  }
}

struct RedirectRow {
  const char* name;
  std::string content;
  const char* found;  // empty: the redirect counts as absent and the stock file serves
  bool warned;
};

TEST_F(ApfResolverTest, RedirectContents) {
  const RedirectRow rows[] = {
      {"server path", "archive/thirdparty/Some%20Publisher/EDDF.xml\nsecond line", "archive/thirdparty/Some%20Publisher/EDDF.xml", false},
      {"trailing blank and CR, upper-case extension", "archive/simaddon/EDDF.XML \r\n", "archive/simaddon/EDDF.XML", false},
      {"byte-order mark", "\xEF\xBB\xBF" "archive/simaddon/EDDF.xml", "archive/simaddon/EDDF.xml", false},
      {"local path unchanged", "airports/my_thirdparty/EDDF_2.xml", "airports/my_thirdparty/EDDF_2.xml", false},
      {"backslashes read as slashes", "archive\\stock\\EDDF.xml", "archive/stock/EDDF.xml", false},
      {"empty first line", "\narchive/stock/EDDF.xml", "", false},
      {"empty file", "", "", false},
      {"too short", ".xm", "", false},
      {"not xml", "archive/stock/EDDF.txt", "", false},
      {"leading slash", "/archive/stock/EDDF.xml", "", true},
      {"leading blank", " archive/stock/EDDF.xml", "", true},
      {"parent segment", "archive/stock/../../../etc/EDDF.xml", "", true},
      {"dot segment", "airports/./EDDF.xml", "", true},
      {"empty segment", "archive/stock//EDDF.xml", "", true},
      {"climbing out of airports", "airports/../EDDF.xml", "", true},
      {"thirdparty without publisher", "archive/thirdparty/EDDF.xml", "", true},
      {"other folder", "archive/other/EDDF.xml", "", true},
      {"url", "http://example.org/EDDF.xml", "", true},
      {"colon", "archive/stock/C:EDDF.xml", "", true},
      {"question mark", "archive/stock/EDDF.xml?.xml", "", true},
      {"hash", "archive/stock/#EDDF.xml", "", true},
      {"at sign", "archive/stock/u@EDDF.xml", "", true},
      {"control character", "archive/stock/ED\x01" "DF.xml", "", true},
      {"escaped dots", "archive/thirdparty/%2e%2e/EDDF.xml", "", true},
  };
  for (const RedirectRow& r : rows) {
    gf_openLog();
    test::writeFile(kTpTxt, r.content);
    const std::string found = std::string(r.found).empty() ? "archive/stock/EDDF.xml" : r.found;
    EXPECT_EQ(gf_findApfPath(kEddf), found) << r.name;
    const std::string log = test::logText();
    if (r.warned)
      EXPECT_THAT(log, HasSubstr("==> redirect " + gf_pathToUtf8(std::filesystem::path("airports/my_thirdparty") / "EDDF.txt") +
                                 " ignored: unsafe path")) << r.name;
    else
      EXPECT_THAT(log, Not(HasSubstr("==>"))) << r.name;
  }
}

TEST_F(ApfResolverTest, HasApfLooksAtNamesOnly) {
  EXPECT_TRUE(gf_hasApf(kEddf));  // stock stands
  EXPECT_FALSE(gf_hasApf(kEdfz));
  for (const char* file : {"airports/my_thirdparty/EDFZ.txt", "airports/my_simaddon/EDFZ.txt",
                           "airports/my_thirdparty/EDFZ.xml", "airports/my_simaddon/EDFZ.xml"}) {
    std::filesystem::remove_all("airports");
    // An invalid redirect alone: some file is there, yet none serves the airport.
    test::writeFile(file, "nothing.txt");
    EXPECT_TRUE(gf_hasApf(kEdfz)) << file;
  }
  std::filesystem::remove_all("airports");
  test::writeFile("airports/my_thirdparty/EDFZ.txt", "nothing.txt");
  EXPECT_EQ(gf_findApfPath(kEdfz), "");
}

TEST_F(ApfResolverTest, AirportFileThatCannotBeTestedIsAnError) {
  if (test::onWindows()) GTEST_SKIP() << "mingw's std::filesystem cannot make symbolic links";
  std::filesystem::create_directories("airports/my_thirdparty");
  // A link to itself cannot be resolved: its state is unknown, not absent.
  std::filesystem::create_symlink("EDDF.xml", kTpXml);
  EXPECT_THROW(gf_findApfPath(kEddf), std::filesystem::filesystem_error);
  EXPECT_THROW(gf_hasApf(kEddf), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace qor

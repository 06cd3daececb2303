// Tests of the XML save, the section-list reader and the meta block.
#include "foundation/xmlutil.h"

#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "support/test_support.h"

namespace qor {
namespace {

using XmlTest = test::TempDirTest;

pugi::xml_document parse(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
  return doc;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
  return count;
}

// --- gf_saveXml ---

TEST_F(XmlTest, SaveAddsDeclarationAndIndentsByTwoBlanks) {
  pugi::xml_document doc;
  doc.append_child("root").append_child("a").append_child("b");
  ASSERT_TRUE(gf_saveXml(doc, dir() / "out.xml"));
  EXPECT_EQ(test::readFile(dir() / "out.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <a>\n    <b />\n  </a>\n</root>\n");
  EXPECT_EQ(doc.first_child().type(), pugi::node_declaration);
}

TEST_F(XmlTest, SaveFixesADeclarationWhereverItIs) {
  pugi::xml_document doc;
  doc.append_child(pugi::node_comment).set_value("one");
  doc.append_child(pugi::node_comment).set_value("two");
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "0.9";
  decl.append_attribute("standalone") = "yes";
  doc.append_child("root");

  ASSERT_TRUE(gf_saveXml(doc, dir() / "out.xml"));
  std::vector<pugi::xml_node> nodes(doc.begin(), doc.end());
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[2], decl);
  EXPECT_STREQ(decl.attribute("version").value(), "1.0");
  EXPECT_STREQ(decl.attribute("encoding").value(), "UTF-8");
  EXPECT_STREQ(decl.attribute("standalone").value(), "yes");
  EXPECT_EQ(test::readFile(dir() / "out.xml").find("\xEF\xBB\xBF"), std::string::npos);
}

TEST_F(XmlTest, SaveKeepsTheDeclarationAttributesInXmlOrder) {
  // Appending a missing version or encoding at the end would write a declaration parsers reject.
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> attributes;
  } const cases[] = {
      {"version_missing", {{"encoding", "ISO-8859-1"}, {"standalone", "no"}}},
      {"encoding_missing", {{"version", "1.1"}, {"standalone", "no"}}},
      {"only_standalone", {{"standalone", "no"}}},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    for (const auto& [name, value] : c.attributes) decl.append_attribute(name) = value;
    doc.append_child("root").append_attribute("name") = "caf\xC3\xA9";

    const auto path = dir() / "out.xml";
    ASSERT_TRUE(gf_saveXml(doc, path)) << c.name;
    const std::string text = test::readFile(path);
    EXPECT_EQ(text.substr(0, text.find('\n')), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>") << c.name;
    EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos) << c.name;
    pugi::xml_document loaded;
    EXPECT_TRUE(loaded.load_file(path.c_str(), pugi::parse_default | pugi::parse_declaration)) << c.name;
  }
}

TEST_F(XmlTest, SaveToUnwritablePathIsFalse) {
  pugi::xml_document doc;
  doc.append_child("root");
  EXPECT_FALSE(gf_saveXml(doc, dir() / "no_such_folder" / "out.xml"));
}

// --- gf_readXmlSectionList ---

struct SectionListCase {
  const char* name;
  const char* xml;
  std::set<std::string> expected;
  const char* error = nullptr;
};

const SectionListCase kSectionListCases[] = {
    {"two_texts_from_one_value", R"(<root><models><type codes="A320, B738 ,A320"/></models></root>)", {"A320", "B738"}},
    {"values_merge_over_elements",
     R"(<root><models><type codes="A320"/><other codes="X"/><type codes=" E190,,A320 "/></models></root>)",
     {"A320", "E190"}},
    {"blank_comma_blank_is_empty", R"(<root><models><type codes=" , "/></models></root>)", {},
     "61: In XML file section [models], element [type], attribute [codes] is empty."},
    {"blank_list_beside_a_real_one", R"(<root><models><type codes=" , "/><type codes="B744"/></models></root>)",
     {"B744"}},
    {"attribute_missing", R"(<root><models><type other="A320"/></models></root>)", {},
     "61: In XML file section [models], element [type], attribute [codes] is empty."},
    {"section_without_elements", R"(<root><models/></root>)", {},
     "61: In XML file section [models], element [type], attribute [codes] is empty."},
    {"root_missing", R"(<data><models><type codes="A320"/></models></data>)", {}, "61: XML root missing: root"},
    {"section_missing", R"(<root><airlines/></root>)", {}, "61: Missing section: models"},
};

void PrintTo(const SectionListCase& c, std::ostream* os) { *os << c.name; }

class SectionListTest : public ::testing::TestWithParam<SectionListCase> {};

TEST_P(SectionListTest, CollectsTrimmedPiecesOrThrows61) {
  const SectionListCase& c = GetParam();
  const pugi::xml_document doc = parse(c.xml);
  std::set<std::string> into;
  if (c.error == nullptr) {
    gf_readXmlSectionList(doc, "models", into, "type", "codes");
    EXPECT_EQ(into, c.expected);
    return;
  }
  try {
    gf_readXmlSectionList(doc, "models", into, "type", "codes");
    ADD_FAILURE() << "no exception";
  } catch (const UserErrorException& e) {
    EXPECT_STREQ(e.what(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SectionListTest, ::testing::ValuesIn(kSectionListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The meta block ---

MetaInfo toWrite(std::string version, std::int32_t sim) {
  MetaInfo meta;
  meta.version = std::move(version);
  meta.sim = sim;
  return meta;
}

TEST_F(XmlTest, WrittenMetaHasFiveEntriesInOrderAndReadsBack) {
  pugi::xml_document doc;
  ASSERT_TRUE(gf_writeMeta(doc, toWrite("11.14.0", 2)));

  const pugi::xml_node meta = doc.child("root").child("meta");
  std::vector<std::string> written;
  for (const pugi::xml_node info : meta.children()) {
    ASSERT_STREQ(info.name(), "info");
    ASSERT_STREQ(info.first_attribute().name(), "name");
    ASSERT_STREQ(info.first_attribute().next_attribute().name(), "value");
    written.push_back(std::string(info.attribute("name").value()) + "=" + info.attribute("value").value());
  }
  const std::vector<std::string> expected = {"author=Tarvelon", "version=11.14.0", "date=" + gf_todayText(),
                                             "copyright=" + std::string(g_copyrightNotice), "sim=2"};
  EXPECT_EQ(written, expected);

  // Through a file, as the program's readers see it.
  const auto path = dir() / "LiveriesScanned.xml";
  ASSERT_TRUE(gf_saveXml(doc, path));
  pugi::xml_document loaded;
  ASSERT_TRUE(loaded.load_file(path.c_str()));
  const auto read = gf_readMeta(loaded, false);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->author, "Tarvelon");
  EXPECT_EQ(read->version, "11.14.0");
  EXPECT_EQ(read->date, gf_todayText());
  EXPECT_EQ(read->p3d, "");
  EXPECT_EQ(read->msfs, "");
  EXPECT_EQ(read->sim, 2);
}

TEST_F(XmlTest, WritingTwiceLeavesTwoBlocksAndTheReaderTakesTheFirst) {
  pugi::xml_document doc;
  doc.append_child("root").append_child("airport");
  ASSERT_TRUE(gf_writeMeta(doc, toWrite("1.0.0", 1)));
  ASSERT_TRUE(gf_writeMeta(doc, toWrite("2.0.0", 2)));

  EXPECT_EQ(std::distance(doc.children("root").begin(), doc.children("root").end()), 1);
  const pugi::xml_node root = doc.child("root");
  EXPECT_EQ(std::distance(root.children("meta").begin(), root.children("meta").end()), 2);
  const auto read = gf_readMeta(doc, false);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->version, "1.0.0");
  EXPECT_EQ(read->sim, 1);
}

TEST(XmlMetaTest, WriteIntoANodeThatCannotHoldElementsIsFalse) {
  pugi::xml_document doc;
  pugi::xml_node text = doc.append_child(pugi::node_pcdata);
  EXPECT_FALSE(gf_writeMeta(text, MetaInfo{}));
  EXPECT_FALSE(gf_writeMeta(pugi::xml_node(), MetaInfo{}));
}

struct ReadMetaCase {
  const char* name;
  const char* xml;
  bool simOptional;
  std::optional<MetaInfo> expected;
  bool warning = false;
};

MetaInfo expectedMeta(std::string version, std::int32_t sim, std::string p3d = "", std::string msfs = "") {
  return MetaInfo{.author = "T", .version = std::move(version), .date = "Jan 06, 2025", .p3d = std::move(p3d),
                  .msfs = std::move(msfs), .sim = sim};
}

#define INFO(n, v) R"(<info name=")" n R"(" value=")" v R"("/>)"
#define BASE INFO("author", "T") INFO("date", "Jan 06, 2025") INFO("copyright", "(c) T")

const ReadMetaCase kReadMetaCases[] = {
    {"full_block", "<root><meta>" BASE INFO("version", "1.2.3") INFO("sim", "2") "</meta></root>", false,
     expectedMeta("1.2.3", 2)},
    {"top_level_meta_without_root", "<meta>" BASE INFO("version", "1.2.3") INFO("sim", "1") "</meta>", false,
     expectedMeta("1.2.3", 1)},
    {"meta_beside_root_is_not_looked_for", "<root/><meta>" BASE INFO("sim", "1") "</meta>", false,
     std::nullopt},
    {"no_meta", "<root><data/></root>", false, std::nullopt},
    {"first_version_wins", "<root><meta>" BASE INFO("version", "1.0.0") INFO("version", "9.9.9") INFO("sim", "1")
     "</meta></root>", false, expectedMeta("1.0.0", 1)},
    {"first_sim_wins", "<root><meta>" BASE INFO("version", "1") INFO("sim", "2") INFO("sim", "1") "</meta></root>",
     false, expectedMeta("1", 2)},
    {"empty_copyright_warns", "<root><meta>" INFO("copyright", "") INFO("sim", "1") "</meta></root>", false,
     std::nullopt, true},
    {"copyright_without_value_warns", R"(<root><meta><info name="copyright"/>)" INFO("sim", "1") "</meta></root>",
     true, std::nullopt, true},
    {"later_empty_copyright_ignored", "<root><meta>" BASE INFO("copyright", "") INFO("version", "1") INFO("sim", "1")
     "</meta></root>", false, expectedMeta("1", 1)},
    {"copyright_missing", "<root><meta>" INFO("author", "T") INFO("version", "1") INFO("sim", "1") "</meta></root>",
     false, std::nullopt},
    {"copyright_name_is_case_sensitive", "<root><meta>" INFO("Copyright", "(c)") INFO("sim", "1") "</meta></root>",
     false, std::nullopt},
    {"no_sim_entry_optional", "<root><meta>" BASE INFO("version", "1.2.3") "</meta></root>", true, expectedMeta("1.2.3", -1)},
    {"no_sim_entry_required", "<root><meta>" BASE INFO("version", "1.2.3") "</meta></root>", false, std::nullopt},
    {"p3d_entry_counts_as_sim", "<root><meta>" BASE INFO("version", "1") INFO("P3D", "v5") "</meta></root>", false,
     expectedMeta("1", -1, "v5")},
    {"msfs_entry_counts_as_sim", "<root><meta>" BASE INFO("version", "1") INFO("MSFS", "2020") "</meta></root>",
     false, expectedMeta("1", -1, "", "2020")},
    {"sim_not_a_number_is_zero", "<root><meta>" BASE INFO("version", "1") INFO("sim", "abc") "</meta></root>", false,
     expectedMeta("1", 0)},
    {"sim_without_value_is_zero", R"(<root><meta>)" BASE INFO("version", "1") R"(<info name="sim"/></meta></root>)",
     false, expectedMeta("1", 0)},
    {"unknown_names_and_elements_ignored", "<root><meta>" BASE INFO("version", "1") INFO("colour", "red")
     R"(<note name="sim" value="5"/>)" INFO("sim", "1") "</meta></root>", false, expectedMeta("1", 1)},
};

#undef BASE
#undef INFO

void PrintTo(const ReadMetaCase& c, std::ostream* os) { *os << c.name; }

class ReadMetaTest : public test::TempDirTest, public ::testing::WithParamInterface<ReadMetaCase> {};

TEST_P(ReadMetaTest, ReadsTheFirstEntryOfEachName) {
  const ReadMetaCase& c = GetParam();
  gf_openLog();
  const pugi::xml_document doc = parse(c.xml);
  const auto read = gf_readMeta(doc, c.simOptional);
  ASSERT_EQ(read.has_value(), c.expected.has_value());
  if (read) {
    EXPECT_EQ(read->author, c.expected->author);
    EXPECT_EQ(read->version, c.expected->version);
    EXPECT_EQ(read->date, c.expected->date);
    EXPECT_EQ(read->p3d, c.expected->p3d);
    EXPECT_EQ(read->msfs, c.expected->msfs);
    EXPECT_EQ(read->sim, c.expected->sim);
  }
  EXPECT_EQ(countOf(test::logText(), "==> no copyright info in the file?"), c.warning ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadMetaTest, ::testing::ValuesIn(kReadMetaCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qor

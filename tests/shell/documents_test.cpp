// The user's documents against the program: the manual names the window's controls with their units and the
// one folder the start-up requires; README-Windows.txt names the files, texts and ports the program uses.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "platform/new_file.h"
#include "platform/simconnect.h"
#include "platform/winsock.h"
#include "paint_fixture.h"
#include "refdata/enc_file.h"
#include "refdata/updater.h"
#include "shell/startup.h"
#include "support/env_guard.h"
#include "traffic/links/udp_reader.h"

namespace qor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kRepo = fs::path(__FILE__).parent_path().parent_path().parent_path();

// Runs of blanks and line ends as one blank, so that a text may wrap anywhere.
std::string lf_oneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (!blank) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// The manual's sections by heading, each as one line of text, read from the PDF's text operations.
std::map<std::string, std::string> lf_manualSections() {
  static const std::regex kTextOp(R"(BT /F1 (\d+) Tf [\d.]+ [\d.]+ Td \((.*)\) Tj ET)");
  constexpr int kHeadingSize = 14;
  std::map<std::string, std::string> sections;
  std::string heading;
  std::istringstream pdf(readFile(kRepo / "data" / "sample" / "docs" / "Manual.pdf"));
  std::string line;
  std::smatch m;
  while (std::getline(pdf, line)) {
    if (!std::regex_match(line, m, kTextOp)) continue;
    std::string text;
    const std::string escaped = m[2];
    for (std::size_t i = 0; i < escaped.size(); ++i) text += escaped[i] == '\\' ? escaped[++i] : escaped[i];
    if (std::stoi(m[1]) == kHeadingSize) {
      heading = text;
    } else if (!heading.empty()) {
      sections[heading] = lf_oneLine(sections[heading] + " " + text);
    }
  }
  return sections;
}

// The manual spells out what the window abbreviates.
const std::map<std::string, std::string> kWindowUnits = {
    {"hours", "hrs"}, {"nautical miles", "nm"}, {"feet", "ft"}, {"percent", "%"}};

// The label of a control as the window paints it: the name, or the name and a colon.
const PaintedText* lf_label(const std::vector<PaintedText>& texts, const std::string& name) {
  for (const PaintedText& t : texts) {
    const std::string label = gf_trim(wide_to_utf8(t.text));
    if (label == name || label == name + ":") return &t;
  }
  return nullptr;
}

// The next text to the right of the label on its row.
const PaintedText* lf_nextOnRow(const std::vector<PaintedText>& texts, const PaintedText& label) {
  const PaintedText* next = nullptr;
  for (const PaintedText& t : texts)
    if (t.y == label.y && t.x > label.x && (next == nullptr || t.x < next->x)) next = &t;
  return next;
}

// Each control the manual quotes is a label of the window, and the unit the manual gives it is the window's
// unit label right after it.
TEST_F(PaintTest, ManualNamesTheWindowsControlsWithTheirUnits) {
  const std::string settings = lf_manualSections()["Settings in the window"];
  ASSERT_FALSE(settings.empty());
  openWindow();
  const std::vector<PaintedText> texts = paintedTexts(paint());
  static const std::regex kEntry(R"re("([^"]+)"(?: \(([^)]+)\))?)re");
  int entries = 0;
  for (auto it = std::sregex_iterator(settings.begin(), settings.end(), kEntry); it != std::sregex_iterator();
       ++it) {
    ++entries;
    const std::string name = (*it)[1];
    SCOPED_TRACE(name);
    const PaintedText* label = lf_label(texts, name);
    ASSERT_NE(label, nullptr) << "no such label in the window";
    if (!(*it)[2].matched) continue;
    const auto unit = kWindowUnits.find((*it)[2]);
    ASSERT_NE(unit, kWindowUnits.end()) << "a unit the window does not show: " << (*it)[2];
    const PaintedText* next = lf_nextOnRow(texts, *label);
    ASSERT_NE(next, nullptr) << "nothing after the label";
    const std::string shown = wide_to_utf8(next->text);
    EXPECT_EQ(shown.substr(0, shown.find_first_of(" ,")), unit->second);
  }
  EXPECT_GT(entries, 0) << "the manual quotes no control: " << settings;
}

// Documents read in a fresh working folder of the test's own.
class DocumentsTest : public TempDirTest {};

// The manual asks for the folder the start-up asks for, and for no folder the first start makes.
TEST_F(DocumentsTest, ManualRequiresOnlyTheFolderTheStartUpRequires) {
  const std::string before = lf_manualSections()["Before the first start"];
  const std::size_t at = before.find("must hold");
  ASSERT_NE(at, std::string::npos) << before;
  const std::string required = before.substr(at, before.find_first_of(".;", at) - at);
  EXPECT_NE(required.find(g_pathDocs.text()), std::string::npos) << required;
  for (const FixedName* made : {&g_pathInput, &g_pathOutput, &g_pathAirports})
    EXPECT_EQ(required.find(made->text()), std::string::npos) << required;
  fs::create_directories(g_pathDocs.path());
  EXPECT_NO_THROW(lf_requireDocsFolder());
}

// The start of a refusal, before the path it ends with.
std::string lf_beforePath(const std::string& text, const std::string& path) {
  return text.ends_with(path) ? text.substr(0, text.size() - path.size()) : text;
}

// What a Windows user reads in README-Windows.txt is what the program does and says.
TEST_F(DocumentsTest, ReadmeWindowsNamesWhatTheProgramUsesAndSays) {
  const std::string readme = lf_oneLine(readFile(kRepo / "data" / "windows" / "README-Windows.txt"));
  const fs::path settings = fs::path("nowhere") / g_pathSettingsFolderName.text();
  const EnvGuard noKey("TARVELON_DATA_KEY", std::nullopt);
  const std::string keyFile = gf_dataKeySource(settings);
  std::string noKeyFile;
  try {
    (void)gf_readDataKey(settings);
  } catch (const std::runtime_error& e) {
    noKeyFile = lf_beforePath(e.what(), keyFile);
  }
  std::string notRunFromItsFolder;
  try {
    lf_requireDocsFolder();
  } catch (const UserErrorException& e) {
    notRunFromItsFolder = std::string(e.what()).substr(std::string(e.what()).find(": ") + 2);
  }
  // All but the folder and its length, which are the user's.
  const std::string folder(300, 'd');
  const std::string tooLong = lf_folderTooLong(fs::path(folder), 260).value_or("");
  const std::size_t lengthAt = tooLong.find("300");
  const std::size_t folderAt = tooLong.rfind(folder);
  const std::size_t mostAt = tooLong.find("at most ") + 8;
  const std::string longestFolder = tooLong.substr(mostAt, tooLong.find(')', mostAt) - mostAt);
  const std::string appData = "%APPDATA%\\";
  const std::string keyFileName = fs::path(keyFile).filename().string();
  // As Windows writes a path in the program folder.
  const auto windowsPath = [](const fs::path& path) {
    std::string text = path.generic_string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  // The program folder (here the test's) is writable; a folder that is not there is not.
  const std::string runNormally = gf_installerAdminMessage(fs::current_path());
  const std::size_t noRightsAt = runNormally.find('(');
  const std::string runAsAdministrator = gf_installerAdminMessage(fs::path("nowhere"));
  const std::string portInUse = gf_winsockErrorText(WSAEADDRINUSE);
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"settings folder", appData + std::string(g_pathSettingsFolderName.text())},
      {"key file", fmt::format("named {}", keyFileName)},
      {"refusal without a key", lf_oneLine(noKeyFile)},
      {"refusal of a key file others may read",
       fmt::format("No data key: others may read the key file; {}", platform::kOwnerOnlyAdviceWindows)},
      {"command that makes the key file its owner's",
       fmt::format(R"(icacls "{}{}\{}" /inheritance:r /grant:r)", appData, g_pathSettingsFolderName.text(),
                   keyFileName)},
      {"refusal outside the program folder", notRunFromItsFolder},
      {"traffic port", fmt::format("UDP port {}", g_trafficPort)},
      {"air pressure port", fmt::format("UDP port {}", g_qnhPort)},
      {"position port", fmt::format("TCP port {}", PORT_NUMBER.defaultValue())},
      {"RealTraffic found on this PC", fmt::format("RealTraffic.jar in {}{}", appData, g_pathInsideSystems.text())},
      {"folder path limit of Windows", "260 characters"},
      {"longest program folder", fmt::format("Its path may have at most {} characters", longestFolder)},
      {"refusal of a folder too long", tooLong.substr(0, lengthAt)},
      {"limit and way out of a folder too long", tooLong.substr(lengthAt + 3, folderAt - lengthAt - 3)},
      {"status line cut to fit", std::string(g_statusCutMark.substr(g_statusCutMark.find('(')))},
      {"learned stand data", fmt::format("the folder {} in the program folder", windowsPath(g_pathAirportsLearned))},
      {"user's registration files", fmt::format("folder {} of the program folder", windowsPath(g_pathMyRegcodes))},
      {"new version's installer", windowsPath(g_pathNewVersion / g_pathInstaller)},
      {"installer for Administrators only", runAsAdministrator.substr(runAsAdministrator.find("Run "))},
      {"installer for any user", runNormally.substr(noRightsAt, runNormally.find(')') + 1 - noRightsAt)},
      {"SimConnect.dll without a library it needs", std::string(platform::kNeedsMissingLibrary)},
      {"SimConnect.dll not for x64", std::string(platform::kNotX64)},
      {"port another program holds", fmt::format("ends in \"{}\"", portInUse.substr(portInUse.find(' ') + 1))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.text.empty());
    EXPECT_NE(readme.find(row.text), std::string::npos) << row.text;
  }
}

}  // namespace
}  // namespace qor::test

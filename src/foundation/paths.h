// The fixed names of the program's files and folders, shared constant texts and the directory helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "foundation/textfile.h"
#include "platform/folder_entries.h"

namespace qor {

// A fixed relative name, constant-initialised so that no start-up order can see it unbuilt.
class FixedName {
 public:
  // Only the view is kept, so the text must outlive the object; the string literals below last for
  // the whole process.
  constexpr explicit FixedName(std::string_view text) : text_(text) {}
  constexpr std::string_view text() const { return text_; }
  // Builds a new path on each call, reading the text as UTF-8 and not in the system's code page.
  std::filesystem::path path() const { return gf_utf8ToPath(text_); }
  // Left implicit so that a name can be passed straight to a function taking a path, such as
  // gf_countDirectoryEntries(g_pathOutput).
  operator std::filesystem::path() const { return path(); }

 private:
  std::string_view text_;
};

// With a FixedName on both sides, neither operand is a std::filesystem::path, so
// argument-dependent lookup would not find the library's operator; the last overload covers that
// case. The mixed ones match exactly and need no implicit conversion, as in roaming /
// g_pathSettingsFolderName. An absolute right operand would replace the left one, so names used
// there have to stay relative.
inline std::filesystem::path operator/(const FixedName& a, const std::filesystem::path& b) { return a.path() / b; }
inline std::filesystem::path operator/(const std::filesystem::path& a, const FixedName& b) { return a / b.path(); }
inline std::filesystem::path operator/(const FixedName& a, const FixedName& b) { return a.path() / b.path(); }

// A macro because adjacent literals merge at compile time: "input" TV_SEP "dbase.enc" becomes the
// single literal "input/dbase.enc", which a view can point to without any storage of its own. It
// is undefined after the names so that it does not reach including files.
#define TV_SEP "/"

// Being relative, these names resolve against the current directory unless joined to another
// folder.
inline constexpr FixedName g_pathInput{"input"};
inline constexpr FixedName g_pathDbaseEnc{"dbase.enc"};
// Several names exist both bare and with their folder, here "dbase.enc" and "input/dbase.enc".
// Nothing ties the two literals together, so a rename has to change both.
inline constexpr FixedName g_pathInputDbaseEnc{"input" TV_SEP "dbase.enc"};
inline constexpr FixedName g_pathDbaseXml{"dbase.xml"};
inline constexpr FixedName g_pathInputDbaseXml{"input" TV_SEP "dbase.xml"};
inline constexpr FixedName g_pathAirportsEnc{"airports.enc"};
inline constexpr FixedName g_pathInputAirportsEnc{"input" TV_SEP "airports.enc"};
inline constexpr FixedName g_pathAirportsXml{"airports.xml"};
inline constexpr FixedName g_pathInputAirportsXml{"input" TV_SEP "airports.xml"};
inline constexpr FixedName g_pathAigRegcodesEnc{"AIG-regcodes.enc"};
inline constexpr FixedName g_pathInputAigRegcodesEnc{"input" TV_SEP "AIG-regcodes.enc"};
inline constexpr FixedName g_pathAigRegcodesXml{"AIG-regcodes.xml"};
inline constexpr FixedName g_pathInputAigRegcodesXml{"input" TV_SEP "AIG-regcodes.xml"};
inline constexpr FixedName g_pathMyRegcodes{"input" TV_SEP "my_regcodes"};
inline constexpr FixedName g_pathOutput{"output"};
inline constexpr FixedName g_pathLiveriesScanned{"output" TV_SEP "LiveriesScanned.xml"};
inline constexpr FixedName g_pathInfo{"info"};
inline constexpr FixedName g_pathErrors{"errors"};
inline constexpr FixedName g_pathOutputInfo{"output" TV_SEP "info"};
inline constexpr FixedName g_pathOutputErrors{"output" TV_SEP "errors"};
inline constexpr FixedName g_pathObjectIdList{"output" TV_SEP "info" TV_SEP "ObjectIdList.txt"};
inline constexpr FixedName g_pathAirports{"airports"};
inline constexpr FixedName g_pathMySimaddon{"airports" TV_SEP "my_simaddon"};
inline constexpr FixedName g_pathMyThirdparty{"airports" TV_SEP "my_thirdparty"};
inline constexpr FixedName g_pathLearned{"learned"};
inline constexpr FixedName g_pathAirportsLearned{"airports" TV_SEP "learned"};
inline constexpr FixedName g_pathStock{"stock"};
inline constexpr FixedName g_pathSimaddon{"simaddon"};
inline constexpr FixedName g_pathThirdparty{"thirdparty"};
// Spells out the same parts as g_pathAirports, g_pathLearned and g_pathStock joined, giving
// "airports/learned/stock"; it does not follow a change to them.
inline constexpr FixedName g_pathLearnedStock{"airports" TV_SEP "learned" TV_SEP "stock"};
inline constexpr FixedName g_pathLearnedSimaddon{"airports" TV_SEP "learned" TV_SEP "simaddon"};
inline constexpr FixedName g_pathLearnedThirdparty{"airports" TV_SEP "learned" TV_SEP "thirdparty"};
inline constexpr FixedName g_pathMyParkAirports{"airports" TV_SEP "my_park_airports.txt"};
// gf_removeXMLFilesFromDirectory deletes from this folder, so a new value here also moves the
// deletion.
inline constexpr FixedName g_pathTblo{"tblo"};
inline constexpr FixedName g_pathTbloZip{"tblo.zip"};
inline constexpr FixedName g_pathFsBase{"fs-base"};
inline constexpr FixedName g_pathDocs{"docs"};
inline constexpr FixedName g_pathNewVersion{"new_version"};
inline constexpr FixedName g_pathInstaller{"install_new_version.exe"};
inline constexpr FixedName g_pathReleaseNotes{"ReleaseNotes.pdf"};

inline constexpr FixedName g_pathCommunity{"Community"};
inline constexpr FixedName g_pathOfficial{"Official"};
inline constexpr FixedName g_pathOfficial2024{"Official2024"};
inline constexpr FixedName g_pathInsideSystems{"InsideSystems"};

inline constexpr FixedName g_pathEmpty{""};
// Renaming this makes gf_settingsFolder point elsewhere, and settings already saved under the old
// name are no longer found there.
inline constexpr FixedName g_pathSettingsFolderName{"Tarvelon"};
inline constexpr FixedName g_pathParametersXml{"parameters.xml"};

#undef TV_SEP

// The settings folder: the roaming application-data folder joined with "Tarvelon" (relative "Tarvelon"
// when that folder is unknown). Built on first use.
const std::filesystem::path& gf_settingsFolder();
// The settings folder joined with "parameters.xml", built once; the reference stays valid between
// calls, so it need not be copied.
const std::filesystem::path& gf_parametersPath();

inline constexpr std::string_view g_textNewline = "\n";
inline constexpr std::string_view g_textSlash = "/";
inline constexpr std::string_view g_textPluralS = "s";
inline constexpr std::string_view g_textGenerationDigit = "0";
inline constexpr std::string_view g_textEmpty = "";
// Stops after the dot, so as a prefix it fits a section of any number, such as "[fltsim.0]".
// Compared byte for byte, the two spellings cover all-lower and all-upper heads, but not a mixed
// one such as "[FLTsim.0]".
inline constexpr std::string_view g_fltsimHeadLower = "[fltsim.";
inline constexpr std::string_view g_fltsimHeadUpper = "[FLTSIM.";

// Directory helpers. The removals log their failures and never throw; the counter lets
// file-system errors other than "does not exist" pass.
void gf_removeFilesFromDirectory(const std::filesystem::path& folder);
// Takes no folder: it works on g_pathTblo, and a missing folder is passed over silently.
void gf_removeXMLFilesFromDirectory();
// Gives 0 for a folder that does not exist; otherwise it counts what gf_listFolder returns,
// without the regular-file test the removals apply.
std::int64_t gf_countDirectoryEntries(const std::filesystem::path& folder);
// The folder's entries (platform::listFolder); a folder that cannot be listed raises the file system's error.
std::vector<platform::FolderEntry> gf_listFolder(const std::filesystem::path& folder);

}  // namespace qor

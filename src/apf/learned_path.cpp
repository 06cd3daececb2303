// Where an airport file's learned file lives: one rule table, and folder names made safe.
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "apf/apf_reader.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnsafeNameCharacters = "<>:\"|?*/\\";
constexpr std::string_view kServerThirdparty = "archive\\thirdparty\\";
constexpr std::string_view kAirports = "airports\\";
constexpr std::string_view kEscapedBlank = "%20";

enum class Folder { Stock, Simaddon, Thirdparty, Rest };

struct PrefixRule {
  std::string_view prefix;
  Folder folder;
};
// apfName with '\' separators; server paths at the start, local ones after "airports\".
constexpr std::array<PrefixRule, 2> kServerRules{{
    {"archive\\stock\\", Folder::Stock},
    {"archive\\simaddon\\", Folder::Simaddon},
}};
constexpr std::array<PrefixRule, 4> kLocalRules{{
    {"stock\\", Folder::Rest},
    {"my_simaddon\\", Folder::Simaddon},
    {"my_thirdparty2024\\", Folder::Thirdparty},
    {"my_thirdparty\\", Folder::Thirdparty},
}};

bool lf_isUnsafeCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f || kUnsafeNameCharacters.find(c) != std::string_view::npos;
}

// A single folder name: unsafe characters become blanks, blanks and trailing dots are cut.
std::optional<std::string> lf_safeFolderName(std::string text) {
  std::replace_if(text.begin(), text.end(), &lf_isUnsafeCharacter, ' ');
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  text.erase(0, first);
  text.erase(text.find_last_not_of(" .") + 1);
  if (text.empty()) return std::nullopt;
  return text;
}

bool lf_isSafeSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         std::none_of(segment.begin(), segment.end(), &lf_isUnsafeCharacter);
}

// The rest of a local name as a relative path whose every segment is a plain name.
std::optional<fs::path> lf_safeRelative(std::string_view rest) {
  fs::path out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t sep = rest.find('\\', start);
    const std::string_view segment = rest.substr(start, sep == std::string_view::npos ? rest.npos : sep - start);
    if (!lf_isSafeSegment(segment)) return std::nullopt;
    out /= gf_utf8ToPath(segment);
    if (sep == std::string_view::npos) return out;
    start = sep + 1;
  }
}

std::string lf_unescapeBlanks(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, kEscapedBlank.size()) == kEscapedBlank) {
      out += ' ';
      i += kEscapedBlank.size() - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool lf_hasXmlExtension(std::string_view name) {
  std::string extension = gf_pathToUtf8(gf_utf8ToPath(name).extension());
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".xml";
}

fs::path lf_inFolder(const fs::path& folder, const std::optional<std::string>& publisher, std::string_view fileName) {
  if (!lf_isSafeSegment(fileName)) return {};
  if (!publisher) return folder / gf_utf8ToPath(fileName);
  return folder / gf_utf8ToPath(*publisher) / gf_utf8ToPath(fileName);
}

}  // namespace

fs::path gf_learnedPathFor(std::string_view apfName, std::string_view publisher) {
  if (apfName.empty() || !lf_hasXmlExtension(apfName)) return {};
  std::string name(apfName);
  std::replace(name.begin(), name.end(), '/', '\\');
  const std::string_view fileName = std::string_view(name).substr(name.rfind('\\') + 1);

  for (const PrefixRule& rule : kServerRules) {
    if (!name.starts_with(rule.prefix)) continue;
    return lf_inFolder(rule.folder == Folder::Stock ? g_pathLearnedStock.path() : g_pathLearnedSimaddon.path(),
                       std::nullopt, fileName);
  }
  if (const std::size_t at = name.find(kServerThirdparty); at != std::string::npos) {
    const std::size_t from = at + kServerThirdparty.size();
    const std::size_t end = name.find('\\', from);
    if (end == std::string::npos) return {};
    const auto folder = lf_safeFolderName(lf_unescapeBlanks(std::string_view(name).substr(from, end - from)));
    if (!folder) return {};
    return lf_inFolder(g_pathLearnedThirdparty.path(), folder, fileName);
  }
  if (!name.starts_with(kAirports)) return {};
  const std::string_view rest = std::string_view(name).substr(kAirports.size());
  for (const PrefixRule& rule : kLocalRules) {
    if (!rest.starts_with(rule.prefix)) continue;
    if (rule.folder == Folder::Simaddon) return lf_inFolder(g_pathLearnedSimaddon.path(), std::nullopt, fileName);
    if (rule.folder == Folder::Thirdparty) {
      const auto folder = lf_safeFolderName(std::string(publisher));
      if (!folder) return {};
      return lf_inFolder(g_pathLearnedThirdparty.path(), folder, fileName);
    }
    break;
  }
  const auto relative = lf_safeRelative(rest);
  return relative ? g_pathAirportsLearned.path() / *relative : fs::path();
}

}  // namespace qor

// Reading dbase.xml section by section into the reference tables, and the lookups on those tables.
#include "refdata/dbase.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/geo.h"
#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "foundation/xmlutil.h"
#include "refdata/enc_file.h"

namespace qor {

// Fills the reference tables on models, airlines, publishers, wing spans and registrations from
// the decrypted dbase.xml, and answers lookups on them. The file is first parsed and its required
// sections read into a local document; the global tables are touched only when that has succeeded.
// Publishing then runs in a fixed order, because the order of interning decides the numeric codes
// and later sections rely on earlier ones. Most tables refer to models and airlines by those codes
// or names, so they are reset together with the code tables. A further reading adds to what is
// there, so gf_resetReferenceTables belongs before it.
std::set<std::string, std::less<>> g_icaoModels;
// One set of model codes per row of kSizeClassSections, in the same order. Light has no set: it is
// the class of a model found in none of them.
std::array<std::set<std::uint16_t>, 5> g_sizeClassModelSets;
std::vector<std::vector<std::string>> g_similarTypeGroups;
std::vector<std::vector<std::string>> g_prefixGroups;
std::unordered_map<std::string, std::vector<std::string>> g_similarPrefixMap;
std::set<std::string, std::less<>> g_icaoAirlines;
std::vector<std::vector<std::string>> g_publishers;
// Indexed by model code, in nautical miles; 0.0 where the file gives no span.
std::array<double, g_wingspanTableSize> g_halfWingspans{};
double g_maxHalfWingspan = 0.0;
std::set<std::string, std::less<>> g_simaddonAirports20;
std::vector<ThirdPartyEntry> g_thirdParties20;
std::vector<ThirdPartyEntry> g_thirdParties24;
std::vector<RegistrationRecord> g_registrations;

namespace {

constexpr std::size_t kShortRegistrationLength = 5;
constexpr double kMetresPerNm = 1852.0;
constexpr std::string_view kArraySubscriptError = "invalid array<T, N> subscript";

// Registrations short enough to hide in a livery title, as views into g_registrations.
std::unordered_set<std::string_view> g_shortRegistrations;
// One bit per model index whose missing wing span was logged.
std::array<std::atomic<std::uint64_t>, 1024> g_wingspanLogged{};

// The size-class sections, in the order they are read; each fills one set of g_sizeClassModelSets.
struct SizeClassSection {
  std::string_view section;
  std::string_view element;
  SizeClass sizeClass;
};
constexpr std::array<SizeClassSection, 5> kSizeClassSections = {{
    {"heavy", "hvy", SizeClass::Heavy},
    {"large", "lar", SizeClass::Large},
    {"buzjet", "bzj", SizeClass::Buzjets},
    {"high_performance", "hpf", SizeClass::HighPerf},
    {"rotorcraft", "rot", SizeClass::Rotorcraft},
}};

// The order in which a model's class is decided: a model listed as Large and Heavy is Large.
struct SizeClassTest {
  std::size_t set;  // index into g_sizeClassModelSets
  SizeClass sizeClass;
};
// The set numbers follow the rows of kSizeClassSections: 0 is heavy, 1 large, 2 buzjet, 3 high
// performance, 4 rotorcraft. Reordering those rows without changing the numbers here would give
// models the wrong class.
constexpr std::array<SizeClassTest, 5> kSizeClassOrder = {{
    {1, SizeClass::Large},
    {0, SizeClass::Heavy},
    {2, SizeClass::Buzjets},
    {4, SizeClass::Rotorcraft},
    {3, SizeClass::HighPerf},
}};

// The comma list with its empty pieces dropped: an empty piece would match everything.
std::vector<std::string> lf_nonEmptyPieces(std::string_view text) {
  std::vector<std::string> pieces = gf_splitComma(text);
  std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
  return pieces;
}

// One group per element, its pieces sorted; an element without types still counts, as an empty group.
void lf_readGroups(const pugi::xml_node& root, const char* section, std::vector<std::vector<std::string>>& groups) {
  const pugi::xml_node node = root.child(section);
  // The section is optional; without it the groups stay as they are.
  if (!node) return;
  groups.reserve(64);
  for (const pugi::xml_node item : node.children("similar")) {
    std::vector<std::string> group = lf_nonEmptyPieces(item.attribute("types").as_string());
    std::sort(group.begin(), group.end());
    groups.push_back(std::move(group));
  }
  groups.shrink_to_fit();
}

// Every member of a group of two or more maps to the others in group order; a prefix of several groups keeps
// the list of the text that sorts first.
void lf_buildSimilarPrefixMap() {
  std::set<std::string> texts;
  for (const auto& group : g_prefixGroups) {
    if (group.size() < 2) continue;
    // The group AA, BB, CC gives the texts "AA,BB,CC", "BB,AA,CC" and "CC,AA,BB": each member once
    // in front, the others behind it in group order.
    for (std::size_t i = 0; i < group.size(); ++i) {
      std::string text = group[i];
      for (std::size_t j = 0; j < group.size(); ++j) {
        if (j == i) continue;
        text += ',';
        text += group[j];
      }
      texts.insert(std::move(text));
    }
  }
  // The set hands the texts out in sorted order and try_emplace keeps the first one for a key.
  // With the groups AA, BB and AA, CC the prefix AA therefore maps to BB only, while BB and CC
  // each map to AA.
  for (const auto& text : texts) {
    std::vector<std::string> pieces = gf_splitComma(text);
    std::string key = std::move(pieces.front());
    pieces.erase(pieces.begin());
    g_similarPrefixMap.try_emplace(std::move(key), std::move(pieces));
  }
}

void lf_readPublishers(const pugi::xml_node& root) {
  const pugi::xml_node node = root.child("publishers");
  if (!node) return;
  // The set drops repeated name lists and sorts the rest, which fixes the order in which
  // gf_publisherFromPath tries the groups.
  std::set<std::string> namesTexts;
  for (const pugi::xml_node item : node.children("pub")) namesTexts.insert(item.attribute("names").as_string());
  g_publishers.reserve(640);
  for (const auto& names : namesTexts) {
    // Not sorted, unlike the groups of lf_readGroups: the first name is the one
    // gf_publisherFromPath returns for the whole group.
    std::vector<std::string> group = lf_nonEmptyPieces(names);
    if (group.empty()) continue;
    group.shrink_to_fit();
    g_publishers.push_back(std::move(group));
  }
  g_publishers.shrink_to_fit();
  gf_logLine(fmt::format("{:5} publishers", g_publishers.size()));
}

void lf_readWingspans(const pugi::xml_node& root) {
  const pugi::xml_node node = root.child("wingspans");
  if (!node) return;
  std::map<std::string, double> halfSpans;
  for (const pugi::xml_node item : node.children("wingspan")) {
    const std::string model = item.attribute("type").as_string();
    // Needs g_icaoModels filled. An element without a type reads as the empty text and is skipped
    // here too.
    if (model.empty() || !g_icaoModels.contains(model)) {
      gf_logWarning(fmt::format("wingspan model {} is not valid, skipped", model));
      continue;
    }
    // Half the span, converted from metres to nautical miles: 37.04 metres give 18.52, and divided
    // by 1852 that is 0.01.
    const double halfSpanNm = item.attribute("meters").as_double(0.0) * 0.5 * (1.0 / kMetresPerNm);
    halfSpans.try_emplace(model, halfSpanNm);  // the first element of a model wins
    // Taken from each valid element, also from a repeated one whose value is not stored, so it is
    // an upper bound for the table rather than exactly its largest entry.
    g_maxHalfWingspan = std::max(g_maxHalfWingspan, halfSpanNm);
  }
  for (const auto& [model, halfSpanNm] : halfSpans) {
    const std::uint16_t index = gf_internModelCode(model);
    if (index < g_wingspanTableSize)
      g_halfWingspans[index] = halfSpanNm;
    else
      gf_logWarning(fmt::format("wsp fill what: {}", kArraySubscriptError));
  }
}

void lf_readFixes(const pugi::xml_node& root) {
  const pugi::xml_node node = root.child("fixes");
  if (!node) return;
  for (const pugi::xml_node item : node.children("fx")) {
    const std::string wrong = item.attribute("wro").as_string();
    const std::string correct = item.attribute("cor").as_string();
    // The right-hand name has to be an ICAO model because those are already interned:
    // gf_internModelCode applies a fix only if it finds the corrected name in the table.
    if (correct.empty() || !g_icaoModels.contains(correct)) {
      gf_logWarning(fmt::format("wrong fix {} -> {}, the latter is not valid", wrong, correct));
      continue;
    }
    // The first fix for a wrong name wins.
    if (g_modelFixes.contains(wrong)) {
      gf_logWarning(fmt::format("wrong part of fix: '{}', already exists, skipped", wrong));
      continue;
    }
    g_modelFixes.emplace(wrong, correct);
  }
  gf_logLine(fmt::format("{:5} fixes", g_modelFixes.size()));
}

void lf_readThirdParties(const pugi::xml_node& root, const char* section, const char* element, std::size_t reserve,
                         std::vector<ThirdPartyEntry>& into) {
  const pugi::xml_node node = root.child(section);
  if (!node) return;
  into.reserve(reserve);
  for (const pugi::xml_node item : node.children(element))
    into.push_back({item.attribute("pub").as_string(), gf_splitComma(item.attribute("arpts").as_string())});
}

void lf_readRegistrations(const pugi::xml_node& root) {
  const pugi::xml_node node = root.child("dbase");
  if (!node) return;
  if (g_registrations.capacity() < 60000) g_registrations.reserve(60000);
  for (const pugi::xml_node item : node.children("d")) {
    std::string registration = item.attribute("r").as_string();
    // Interned first: the order of interning fixes the numeric codes, whether or not the record is kept.
    AircraftKey key;
    // The order of these three calls matters as well: the airline is interned before the operator,
    // and both share one table. A missing attribute reads as the empty text, which has code 0, the
    // "none" of AircraftKey.
    key.airlineIdx = gf_internAirlineCode(item.attribute("a").as_string());
    key.operatorIdx = gf_internAirlineCode(item.attribute("o").as_string());
    key.modelIdx = gf_internModelCode(item.attribute("m").as_string());
    key.cargo = item.attribute("c").as_bool(false) ? 1 : 0;
    // An empty registration would occur in every title.
    if (registration.empty()) continue;
    g_registrations.push_back({std::move(registration), key});
  }
  // Stable, so the first of several records with one registration is the one kept.
  std::stable_sort(g_registrations.begin(), g_registrations.end(),
                   [](const RegistrationRecord& a, const RegistrationRecord& b) { return a.registration < b.registration; });
  // Works only on the sorted list, where equal registrations are adjacent. gf_lookupRegistration
  // relies on the result being sorted.
  const auto last = std::unique(g_registrations.begin(), g_registrations.end(),
                                [](const RegistrationRecord& a, const RegistrationRecord& b) {
                                  return a.registration == b.registration;
                                });
  g_registrations.erase(last, g_registrations.end());
  g_registrations.shrink_to_fit();
  gf_logLineFlush(fmt::format("{:5} dbase records read", g_registrations.size()));

  // Only now, after the sort, the erase and the shrink, do the strings stay where they are, so the
  // views can be taken.
  g_shortRegistrations.clear();
  for (const auto& record : g_registrations)
    if (record.registration.size() <= kShortRegistrationLength) g_shortRegistrations.insert(record.registration);
}

bool lf_containsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    // Folds ASCII letters only and does not depend on the locale; the bytes of other UTF-8
    // characters must match exactly.
    return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == (b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
  });
  return it != text.end();
}

// Everything of dbase.xml that can refuse the file, read before any table is touched.
struct DbaseDocument {
  // Kept with the lists because lf_publishDbase still reads the optional sections through nodes
  // that point into it.
  pugi::xml_document doc;
  std::set<std::string> icaoModels;
  std::set<std::string> cargoTypes;
  // In the order of kSizeClassSections, so position i here fills set i of g_sizeClassModelSets.
  std::array<std::set<std::string>, kSizeClassSections.size()> classModels;
  std::set<std::string> icaoAirlines;
  std::set<std::string> cargoOperators;
  std::set<std::string> simaddonAirports20;
};

// The plain file parsed and its required sections read: empty when it is, else why it does not parse. Throws
// qor::UserErrorException 61 for a missing root or required section. The start-up and the download check
// both come through here, so a download passes only what the start-up reads.
std::string lf_loadDbaseXml(const std::filesystem::path& plainFile, DbaseDocument& db) {
  const pugi::xml_parse_result loaded = db.doc.load_file(plainFile.c_str());
  // A file that does not parse comes back as text, while a missing section throws, so callers have
  // to handle both.
  if (!loaded) return loaded.description();
  gf_readXmlSectionList(db.doc, "aircrafts", db.icaoModels, "aircraft", "types");
  gf_readXmlSectionList(db.doc, "cargo_types", db.cargoTypes, "cargo_type", "types");
  for (std::size_t i = 0; i < kSizeClassSections.size(); ++i)
    gf_readXmlSectionList(db.doc, kSizeClassSections[i].section, db.classModels[i], kSizeClassSections[i].element,
                          "types");
  gf_readXmlSectionList(db.doc, "ICAO_airlines", db.icaoAirlines, "ICAO", "codes");
  gf_readXmlSectionList(db.doc, "cargo_operators", db.cargoOperators, "ICAO", "codes");
  gf_readXmlSectionList(db.doc, "simaddons20", db.simaddonAirports20, "simaddon20", "arpts");
  return {};
}

// Fills the tables from a document that loaded whole.
void lf_publishDbase(const DbaseDocument& db) {
  const pugi::xml_node root = db.doc.child("root");
  g_icaoModels.insert(db.icaoModels.begin(), db.icaoModels.end());
  gf_logLine(fmt::format("\n{:5} ICAO model codes", g_icaoModels.size()));

  // The order of interning fixes the numeric codes: the empty code, the models, then the rest.
  gf_internModelCode("");
  // In an empty table the empty code has just taken index 0, so the models get 1, 2, 3 and so on
  // in sorted order.
  for (const auto& model : g_icaoModels) gf_internModelCode(model);
  g_modelFixesOn.store(true, std::memory_order_release);
  // On a first reading the fixes are not loaded yet, so these names are interned as they stand. A
  // name added here is found directly afterwards, and a fix for it is then no longer consulted.
  for (const auto& model : db.cargoTypes) gf_internModelCode(model);
  for (std::size_t i = 0; i < kSizeClassSections.size(); ++i)
    for (const auto& model : db.classModels[i]) g_sizeClassModelSets[i].insert(gf_internModelCode(model));

  lf_readGroups(root, "similar_types", g_similarTypeGroups);
  lf_readGroups(root, "prefixes", g_prefixGroups);
  gf_logLineFlush(fmt::format("{:5} prefixes", g_prefixGroups.size()));
  lf_buildSimilarPrefixMap();

  g_icaoAirlines.insert(db.icaoAirlines.begin(), db.icaoAirlines.end());
  gf_logLine(fmt::format("{:5} ICAO airline codes", g_icaoAirlines.size()));
  gf_logLine(fmt::format("{:5} cargo operators", db.cargoOperators.size()));
  // Takes index 0 in an empty table, which AircraftKey uses for "no airline" and "no operator".
  gf_internAirlineCode("");
  for (const auto& airline : g_icaoAirlines) gf_internAirlineCode(airline);
  for (const auto& airline : db.cargoOperators) gf_internAirlineCode(airline);

  lf_readPublishers(root);
  lf_readWingspans(root);
  // Has to come before lf_readRegistrations, whose model names are resolved through these fixes,
  // and after g_icaoModels is filled, which checks their targets.
  lf_readFixes(root);
  g_simaddonAirports20.insert(db.simaddonAirports20.begin(), db.simaddonAirports20.end());
  lf_readThirdParties(root, "thirdparties20", "thirdpartie20", 600, g_thirdParties20);
  lf_readThirdParties(root, "thirdparties24", "thirdpartie24", 300, g_thirdParties24);
  lf_readRegistrations(root);
}

}  // namespace

// A missing file, a failed decryption or a missing required section throws; a file that does not
// parse only logs a warning and gives false. In each of these cases the tables stay as they were.
bool gf_readDbase() {
  const std::filesystem::path encrypted = g_pathInputDbaseEnc;
  const std::filesystem::path plain = g_pathInputDbaseXml;
  if (!std::filesystem::exists(encrypted))
    throw std::runtime_error(fmt::format("{} not available", gf_pathToUtf8(encrypted)));
  if (!gf_streamDecrypt(encrypted, plain))
    throw std::runtime_error(fmt::format("{} stream decrypt failed", gf_pathToUtf8(encrypted)));
  // From here on the plain file is removed on each way out, also when lf_loadDbaseXml throws.
  const PlainFileGuard removeAfterReading(plain);
  DbaseDocument db;
  if (const std::string bad = lf_loadDbaseXml(plain, db); !bad.empty()) {
    gf_logWarning(fmt::format("'{}' not read because of {}", gf_pathToUtf8(plain), bad));
    return false;
  }
  lf_publishDbase(db);
  return true;
}

// Brings both kinds of refusal, returned text and exception, into one string; empty means the file
// can be read. Optional sections such as the wing spans or the fixes are not examined, so their
// absence passes.
std::string gf_checkDbaseXml(const std::filesystem::path& plainFile) {
  try {
    DbaseDocument db;
    if (const std::string bad = lf_loadDbaseXml(plainFile, db); !bad.empty()) return "not read because of " + bad;
  } catch (const std::exception& e) {
    return gf_errorText(e);
  }
  return {};
}

void gf_resetReferenceTables() {
  g_icaoModels.clear();
  for (auto& set : g_sizeClassModelSets) set.clear();
  g_similarTypeGroups.clear();
  g_prefixGroups.clear();
  g_similarPrefixMap.clear();
  g_icaoAirlines.clear();
  g_publishers.clear();
  g_halfWingspans.fill(0.0);
  g_maxHalfWingspan = 0.0;
  g_simaddonAirports20.clear();
  g_thirdParties20.clear();
  g_thirdParties24.clear();
  // Before g_registrations, because its entries are views into those strings.
  g_shortRegistrations.clear();
  g_registrations.clear();
  for (auto& bits : g_wingspanLogged) bits.store(0);
  g_modelFixesOn.store(false);
  g_modelFixes.clear();
  // Makes every code handed out so far meaningless, which is why the tables holding codes are
  // emptied in the same call. No other thread may be using the code tables at this point.
  g_airlineCodes.reset();
  g_modelCodes.reset();
}

// The first set in kSizeClassOrder that holds the model decides; a model in none of them is Light.
SizeClass gf_sizeClassOfModel(std::uint16_t modelIdx) {
  for (const auto& test : kSizeClassOrder)
    if (g_sizeClassModelSets[test.set].contains(modelIdx)) return test.sizeClass;
  return SizeClass::Light;
}

// Has a side effect: an unknown name that no fix resolves is added to the model table, and being
// in no set it counts as Light.
SizeClass gf_sizeClassOfModelCode(std::string_view model) { return gf_sizeClassOfModel(gf_internModelCode(model)); }

double gf_halfWingspanNm(std::uint16_t modelIdx) {
  if (modelIdx < g_wingspanTableSize) return g_halfWingspans[modelIdx];
  // 1024 words of 64 bits cover each 16-bit index; 5000, for example, uses bit 8 of word 78.
  // fetch_or returns the word as it was before, so of several threads asking for the same index
  // only one logs it. An index inside the table that merely has no span returns 0.0 without a log
  // line.
  const std::uint64_t bit = std::uint64_t{1} << (modelIdx % 64);
  if ((g_wingspanLogged[modelIdx / 64].fetch_or(bit, std::memory_order_relaxed) & bit) == 0)
    gf_logLineFlush(fmt::format("hwsp: {} what: {}", modelIdx, kArraySubscriptError));
  return 0.0;
}

bool gf_isIcaoModel(std::string_view model) { return !model.empty() && g_icaoModels.contains(model); }

bool gf_isIcaoAirline(std::string_view airline) { return !airline.empty() && g_icaoAirlines.contains(airline); }

// The reference leads into the map, or to a shared empty list for an unknown prefix, and is valid
// until the tables are reset. With RANDOM on, the stored list itself is shuffled, so a reference
// from an earlier call shows the new order too.
const std::vector<std::string>& gf_similarPrefixes(std::string_view prefix) {
  static const std::vector<std::string> noPrefixes;
  const auto it = g_similarPrefixMap.find(std::string(prefix));
  if (it == g_similarPrefixMap.end()) return noPrefixes;
  if (RANDOM.value() && it->second.size() >= 2) std::shuffle(it->second.begin(), it->second.end(), gf_rng());
  return it->second;
}

std::vector<std::string> gf_registrationVariants(const std::string& registration) {
  std::vector<std::string> variants;
  // "DABCD" gives "DA-BCD", "D-ABCD" and "DABCD", in that order. Texts starting with N stay as
  // they are, since US registrations carry no dash, and so do short ones and those that already
  // have a dash.
  if (registration.size() >= 5 && registration.front() != 'N' && registration.find('-') == std::string::npos) {
    variants.reserve(3);
    variants.push_back(registration.substr(0, 2) + "-" + registration.substr(2));
    variants.push_back(registration.substr(0, 1) + "-" + registration.substr(1));
  }
  variants.push_back(registration);
  return variants;
}

std::optional<AircraftKey> gf_lookupRegistration(const std::string& registration) {
  if (registration.empty()) return std::nullopt;
  // The first spelling found wins, so a two-character prefix is preferred to a one-character one,
  // and the text as given comes last.
  for (const auto& spelling : gf_registrationVariants(registration)) {
    const auto it = std::lower_bound(
        g_registrations.begin(), g_registrations.end(), spelling,
        [](const RegistrationRecord& record, const std::string& text) { return record.registration < text; });
    // lower_bound gives the first record that is not smaller, which may be a different
    // registration or the end, hence both checks.
    if (it != g_registrations.end() && it->registration == spelling) return it->key;
  }
  return std::nullopt;
}

std::optional<std::string> gf_findShortRegistrationIn(std::string_view text) {
  // Every piece of the title that could be a short registration, against the precomputed set: the smallest
  // one found is the one a walk through the sorted list would meet first.
  std::optional<std::string_view> best;
  const std::size_t longest = std::min(kShortRegistrationLength, text.size());
  // The work depends on the length of the text and not on the number of registrations: 60
  // characters need 60 + 59 + 58 + 57 + 56 = 290 lookups. If N1 and N12 are both registered, a
  // title with "N12" gives "N1", the smaller one.
  for (std::size_t length = 1; length <= longest; ++length) {
    for (std::size_t start = 0; start + length <= text.size(); ++start) {
      const auto it = g_shortRegistrations.find(text.substr(start, length));
      if (it != g_shortRegistrations.end() && (!best || *it < *best)) best = *it;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

bool gf_containsNoCase(const std::filesystem::path& path, std::string_view text) {
  if (text.empty()) return true;
  return lf_containsNoCase(gf_pathToUtf8(path), text);
}

std::optional<std::string> gf_publisherFromPath(const std::filesystem::path& path) {
  const std::string text = gf_pathToUtf8(path);
  // Groups and names are tried in stored order and the first hit decides; the other names of a
  // group act as aliases for its first. Empty names and empty groups were dropped in
  // lf_readPublishers: an empty name would match each path, and front() needs an element.
  for (const auto& group : g_publishers)
    for (const auto& name : group)
      if (text.find(name) != std::string::npos || lf_containsNoCase(text, name)) return group.front();
  return std::nullopt;
}

}  // namespace qor

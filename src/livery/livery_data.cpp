// The scanned livery list: its order, duplicate removal, and output/LiveriesScanned.xml.
#include "livery/livery_data.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "foundation/xmlutil.h"
#include "shell/run_state.h"

namespace qor {

// Keeps the list that a scan fills and the start-up processing empties, with the steps applied to
// it: ordering, duplicate removal, pruning by folder number and the round trip through the XML
// file. Duplicate removal compares neighbours only, so it needs a list already sorted with
// lf_liveryLess. The file carries codes as text, which the reader interns again, so it does not
// depend on the index numbers of one run. Folder numbers are not written, so pruning by them has
// to come before saving.
std::list<LiveryData> g_scannedLiveries;

namespace {

// The attributes every "l" must carry, in the order they are tested.
constexpr std::array<const char*, 3> kRequiredAttributes = {"a", "m", "t"};
constexpr int kWriteErrorCode = 54;

}  // namespace

bool lf_liveryIncomplete(const LiveryData& livery) {
  // An operator index of 0 is no gap; it marks a livery without a separate operator.
  return livery.key.airlineIdx == 0 || livery.key.modelIdx == 0;
}

bool lf_liveryLess(const LiveryData& a, const LiveryData& b) {
  // Indexes are compared first, so texts are looked up only where they differ; the order itself
  // comes from the texts, not from the index numbers.
  if (a.key.airlineIdx != b.key.airlineIdx) {
    return g_airlineCodes.text(a.key.airlineIdx) < g_airlineCodes.text(b.key.airlineIdx);
  }
  if (a.key.operatorIdx != b.key.operatorIdx) {
    return g_airlineCodes.text(a.key.operatorIdx) < g_airlineCodes.text(b.key.operatorIdx);
  }
  if (a.key.modelIdx != b.key.modelIdx) {
    return g_modelCodes.text(a.key.modelIdx) < g_modelCodes.text(b.key.modelIdx);
  }
  return a.title < b.title;
}

std::int64_t lf_removeDuplicateLiveries() {
  std::int64_t removed = 0;
  auto kept = g_scannedLiveries.begin();
  if (kept == g_scannedLiveries.end()) return 0;
  for (auto it = std::next(kept); it != g_scannedLiveries.end();) {
    // Cargo and folder number are left out, so of two entries differing only there the earlier one
    // stays.
    const bool same = it->title == kept->title && it->key.airlineIdx == kept->key.airlineIdx &&
                      it->key.operatorIdx == kept->key.operatorIdx && it->key.modelIdx == kept->key.modelIdx &&
                      it->regcode == kept->regcode;
    if (same) {
      // erase returns the next entry and leaves kept valid, so a run of equal entries is measured
      // against its first.
      it = g_scannedLiveries.erase(it);
      ++removed;
    } else {
      kept = it++;
    }
  }
  return removed;
}

std::int64_t gf_pruneByFolderPriority(std::list<LiveryData>& liveries) {
  // A livery goes when any other of its combination has a lower folder number, so the lowest number of
  // each combination decides alone.
  const auto comboKey = [](const AircraftKey& key) {
    // Each index gets 16 bits of its own: airline 3, operator 2, model 5 give 3<<32 | 2<<16 | 5.
    // The casts come before the shifts because an int is too narrow for a shift by 32.
    return (static_cast<std::uint64_t>(key.airlineIdx) << 32) | (static_cast<std::uint64_t>(key.operatorIdx) << 16) |
           key.modelIdx;
  };
  std::unordered_map<std::uint64_t, std::int16_t> lowest;
  lowest.reserve(liveries.size());
  for (const LiveryData& livery : liveries) {
    const auto [it, inserted] = lowest.try_emplace(comboKey(livery.key), livery.lfolder);
    // Folder numbers 3, 1, 2 of one combination leave 3, then 1, and 1 stays.
    if (!inserted && livery.lfolder < it->second) it->second = livery.lfolder;
  }
  std::int64_t removed = 0;
  for (auto it = liveries.begin(); it != liveries.end();) {
    // Strictly greater, so all liveries in the lowest folder stay: 1, 1, 4 loses only the 4. The
    // first pass entered every key, so [] adds none here.
    if (it->lfolder > lowest[comboKey(it->key)]) {
      it = liveries.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void lf_writeScannedLiveries() {
  if (g_scannedLiveries.empty()) return;

  pugi::xml_document doc;
  MetaInfo meta;
  meta.version = fmt::format("{}.{}.{}", g_programVersion.major, g_programVersion.minor, g_programVersion.patch);
  meta.sim = g_isMsfs2020.load() ? 1 : 2;
  gf_writeMeta(doc, meta);
  // The root element is looked up, not created, so gf_writeMeta has to run first.
  pugi::xml_node liveries = doc.child("root").append_child("liveries");
  for (const LiveryData& livery : g_scannedLiveries) {
    pugi::xml_node l = liveries.append_child("l");
    l.append_attribute("a").set_value(std::string(g_airlineCodes.text(livery.key.airlineIdx)).c_str());
    if (livery.key.operatorIdx != 0) {
      l.append_attribute("o").set_value(std::string(g_airlineCodes.text(livery.key.operatorIdx)).c_str());
    }
    l.append_attribute("m").set_value(std::string(g_modelCodes.text(livery.key.modelIdx)).c_str());
    if (livery.key.cargo != 0) l.append_attribute("c").set_value("true");
    l.append_attribute("t").set_value(livery.title.c_str());
    if (!livery.regcode.empty()) l.append_attribute("r").set_value(livery.regcode.c_str());
  }

  const std::filesystem::path path = g_pathLiveriesScanned.path();
  if (!gf_saveXmlReplacing(doc, path)) {
    // Not a finished scan: the run ends here and the next start scans again.
    throw UserErrorException(kWriteErrorCode, fmt::format("File {} could not be written", gf_pathToUtf8(path)));
  }
  gf_logLine(fmt::format("{} liveries in {}", g_scannedLiveries.size(), gf_pathToUtf8(path)));
}

void lf_readScannedLiveries() {
  g_scannedLiveries.clear();
  const std::filesystem::path path = g_pathLiveriesScanned.path();
  const std::string pathText = gf_pathToUtf8(path);

  pugi::xml_document doc;
  // load_file also fails on malformed XML, so 51 covers that as well as a missing file.
  if (!doc.load_file(path.c_str())) throw UserErrorException(51, fmt::format("File {} not found", pathText));
  (void)gf_readMeta(doc, true);

  // Without a root element the list stays empty and ends in 533 below; a root without the section
  // gives 52.
  if (const pugi::xml_node root = doc.child("root")) {
    const pugi::xml_node liveries = root.child("liveries");
    if (!liveries) {
      throw UserErrorException(52, fmt::format("{} does not contain a <liveries> section", pathText));
    }
    for (const pugi::xml_node l : liveries.children()) {
      for (const char* name : kRequiredAttributes) {
        // Only presence is tested; an attribute with an empty value passes.
        if (!l.attribute(name)) {
          throw UserErrorException(999, fmt::format("Missing required attribute '{}' in <{}>", name, l.name()));
        }
      }
      LiveryData livery;
      livery.title = l.attribute("t").as_string();
      livery.regcode = l.attribute("r").as_string();
      livery.key.airlineIdx = gf_internAirlineCode(l.attribute("a").as_string());
      livery.key.operatorIdx = gf_internAirlineCode(l.attribute("o").as_string());
      livery.key.modelIdx = gf_internModelCode(l.attribute("m").as_string());
      livery.key.cargo = l.attribute("c").as_bool(false) ? 1 : 0;
      livery.lfolder = 0;
      g_scannedLiveries.push_back(std::move(livery));
    }
  }

  if (g_scannedLiveries.empty()) throw UserErrorException(533, pathText + " does not contain liveries");
  // StoreGrouper needs equal airlines, operators and models side by side, so the order in the file
  // is not relied on.
  g_scannedLiveries.sort(lf_liveryLess);  // std::list::sort is stable
  gf_logLine(fmt::format("{:5} liveries read from {}", g_scannedLiveries.size(), pathText));
}

}  // namespace qor

// The user aircraft's title and model: the display, the model rules and the half wing span.
#include "traffic/links/sim_user.h"

#include <array>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/util.h"
#include "refdata/code_tables.h"
#include "refdata/dbase.h"
#include "shell/main_window.h"
#include "shell/status_line.h"

namespace qor {

// NaN marks a run whose model answer has not been handled; afterwards lf_handleModel stores a span
// even for an empty or unknown model.
std::atomic<double> g_userHalfSpan{std::numeric_limits<double>::quiet_NaN()};
// Read by the model rules, so the title answer must be handled before the model answer for them to
// see the right text.
std::string g_userTitle;

namespace {

double lf_referenceSpan(std::string_view model) { return gf_halfWingspanNm(gf_internModelCode(model)); }

std::atomic<ModelSpanLookup> g_spanLookup{&lf_referenceSpan};

double lf_span(std::string_view model) { return g_spanLookup.load()(model); }

// The span of the model, or the largest one when the model has none.
double lf_spanOrLargest(std::string_view model) {
  const double span = lf_span(model);
  return span != 0.0 ? span : g_maxHalfWingspan;
}

void lf_repaintStatusBand() {
  // Before the window exists there is nothing to repaint. InvalidateRect only marks the band; the
  // window paints it later.
  if (const HWND window = g_mainWindow.hWnd.load()) InvalidateRect(window, &g_statusBandRect, FALSE);
}

// The inner block releases displayMutex before the repaint is requested.
void lf_showUserTitle(const std::string& title) {
  {
    std::lock_guard lock(g_mainWindow.displayMutex);
    g_mainWindow.userTitle = title;
  }
  lf_repaintStatusBand();
}

void lf_showModelKnown(bool known) {
  g_mainWindow.userModelKnown.store(known);
  lf_repaintStatusBand();
}

// The first characters of a valid UTF-8 text.
std::string lf_firstChars(const std::string& text, std::size_t chars) {
  // Counts characters by their lead bytes, since continuation bytes match 10xxxxxx. The cut falls
  // where the next character starts, so none is split: "aéb" with chars 2 stops at byte 3 and
  // gives "aé".
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && seen++ == chars) return text.substr(0, i);
  }
  return text;
}

struct ExactModelRule {
  std::string_view model;
  std::string_view becomes;
};
constexpr std::array<ExactModelRule, 4> kExactModels = {{
    {"A350-900", "A359"},
    {"N738B", "B38M"},
    {"777", "772"},
    {"A330-200 (RR)", "A332"},
}};

// A "737" is told apart by the title of a known payware family.
struct TitleModelRule {
  std::string_view titlePart;
  std::string_view becomes;
};
constexpr std::array<TitleModelRule, 4> kTitleModels = {{
    {"DG 737-800", "B738"},
    {"DG 737-700", "B737"},
    {"DG 737-600", "B736"},
    {"DG 737-900", "B739"},
}};

// Paired by index with kPrefixModels; keep both lists in the same order.
constexpr std::array<std::string_view, 3> kTitlePrefixes = {"Aerosoft A319", "Aerosoft A320", "Aerosoft A321"};
constexpr std::array<std::string_view, 3> kPrefixModels = {"A319", "A320", "A321"};

constexpr std::string_view kTextureMark = ".0.text";
constexpr std::string_view kPrefixMark = "$$:";

// The model corrected by the first rule that applies.
std::string lf_correctModel(const std::string& model) {
  for (const ExactModelRule& rule : kExactModels)
    if (model == rule.model) return std::string(rule.becomes);
  if (const auto p = model.find(kTextureMark); p != std::string::npos) {
    // Tries the 4, 3, then 2 characters just before the mark and takes the first with a span:
    // "XA320.0.text" has the mark at 5 and tries "A320" first. When none has one, the whole text
    // is returned, which is too long for a lookup in lf_handleModel.
    for (std::size_t n = 4; n >= 2; --n) {
      // With fewer than n characters before the mark, p - n would wrap around.
      if (n > p) continue;
      const std::string candidate = model.substr(p - n, n);
      if (lf_span(candidate) != 0.0) return candidate;
    }
    return model;
  }
  // At least two characters must follow the mark: "$$:A320" becomes "A320", while "$$:A" stays as
  // it is.
  if (model.starts_with(kPrefixMark) && model.size() >= kPrefixMark.size() + 2) return model.substr(kPrefixMark.size());
  if (model == "737") {
    for (const TitleModelRule& rule : kTitleModels)
      if (g_userTitle.find(rule.titlePart) != std::string::npos) return std::string(rule.becomes);
  }
  return model;
}

void lf_handleModel(const std::string& raw) {
  if (raw.empty()) {
    lf_showUserTitle("Unknown (encrypted?) aircraft");
    gf_setStatus("171: No model info from your user aircraft received in SimConnect, CRJ7 is taken instead", true);
    g_userHalfSpan.store(lf_spanOrLargest("CRJ7"));
    return;
  }
  gf_logIndented(fmt::format("model raw: {}", raw));
  std::string model = lf_correctModel(raw);
  std::string line = fmt::format("SimConnect: User aircraft model: {}", model);

  // These count as known with the E190 span, and the return skips the lookup and the title
  // deduction.
  if (model.find("camerapod") != std::string::npos || model.find("Crew Vessel") != std::string::npos) {
    lf_showModelKnown(true);
    g_userHalfSpan.store(lf_spanOrLargest("E190"));
    gf_logIndented(line);
    return;
  }

  // A span of 0.0 is no span: the user would have no size in the collision checks.
  double span = model.size() <= 4 ? lf_span(model) : 0.0;
  // A span equal to the largest also counts as unknown, so the title gets its chance.
  bool known = span != 0.0 && span != g_maxHalfWingspan;
  if (!known) {
    span = g_maxHalfWingspan;
    for (std::size_t i = 0; i < kTitlePrefixes.size(); ++i) {
      if (!g_userTitle.starts_with(kTitlePrefixes[i])) continue;
      // The deduced model replaces the reported one even when it has no span, so the category
      // below is taken from it.
      model = kPrefixModels[i];
      line = fmt::format("SimConnect: User aircraft model deduced from title: {}", model);
      const double deduced = lf_span(model);
      known = deduced != 0.0;
      span = known ? deduced : g_maxHalfWingspan;
      break;
    }
  }
  // Stored once, after the deduction, so other threads never read an intermediate span.
  g_userHalfSpan.store(span);

  lf_showModelKnown(known);
  if (known) {
    // 1852 metres per nautical mile: 0.0095 is logged as 17.6 meter.
    line += fmt::format(", half wing span: {:.1F} meter", span * 1852.0);
  } else {
    gf_setStatus("User aircraft wing span unknown, max is taken instead, please report in my Forum!", true);
  }
  line += fmt::format(", category: {}",
                      gf_sizeClassName(static_cast<int>(gf_sizeClassOfModel(gf_internModelCode(model)))));
  gf_logIndented(line);
}

}  // namespace

void lf_onUserTitle(std::string_view rawTitle) {
  if (rawTitle.empty()) {
    gf_logLine("! Title of your aircraft is empty?");
    return;
  }
  // Sanitized first because the cut relies on valid UTF-8. The comparison uses the cut text, so
  // titles differing only after 48 characters count as unchanged.
  const std::string title = lf_firstChars(gf_sanitizeUtf8(rawTitle), g_userTitleMaxChars);
  if (title == g_userTitle) return;
  lf_showUserTitle(title);
  g_userTitle = title;
  gf_logIndented(fmt::format("SimConnect: User aircraft title: {}", title));
}

// User errors are rethrown first; otherwise the catch-all would turn them into error 73.
void lf_onUserModel(std::string_view rawModel) {
  try {
    lf_handleModel(gf_sanitizeUtf8(rawModel));
  } catch (const UserErrorException&) {
    throw;
  } catch (...) {
    throw UserErrorException(73, "It looks like you have not selected an aircraft as user vehicle");
  }
}

ModelSpanLookup gf_setModelSpanLookup(ModelSpanLookup lookup) {
  // Null is replaced before the exchange, so lf_span always has a function to call.
  return g_spanLookup.exchange(lookup != nullptr ? lookup : &lf_referenceSpan);
}

// With the title cleared, the same aircraft is shown and logged again in the next run. A replaced
// span lookup stays in place.
void gf_resetUserIdentity() {
  g_userTitle.clear();
  g_userHalfSpan.store(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace qor

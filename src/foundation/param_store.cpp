// parameters.xml: loads, saves and repairs, one at a time under the store mutex.
#include "foundation/param_store.h"

#include <mutex>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/params.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "foundation/xmlutil.h"
#include "shell/controls.h"
#include "shell/status_line.h"

namespace qor {

namespace fs = std::filesystem;

namespace {

// Keeps the setting records and their XML file in step. A load fills the records from the file and
// appends missing keys with their defaults; a full save builds a new document from the records; a
// single-key save edits the existing document. The functions ending in Locked expect the caller to
// hold g_storeMutex and only collect the controls to refresh; the public functions refresh them
// once the lock is released. A file that exists but cannot be used is copied to a generation
// before it is replaced, and is left alone if that copy fails.
constexpr std::string_view kBannerTitle = "parameters";
constexpr std::uint64_t kBannerStars = 70;
// The length of kBannerTitle. The closing banner passes it with an empty title, while the opening
// one passes 0 and the title itself.
constexpr std::uint64_t kBannerTitleWidth = 10;
constexpr std::string_view kFailurePrefix = "===> ";

// Every load-modify-write of the file runs under this one lock: the UI thread and the start-up worker save
// at the same time, and each rewrites the whole file.
constinit platform::Mutex g_storeMutex;

// A lock of its own, because gf_storePath runs while g_storeMutex is held. The order is store
// mutex first, then this one; taking g_storeMutex under it could deadlock.
constinit platform::Mutex g_storePathMutex;
constinit bool g_storePathSet = false;
fs::path& lf_storePathOverride() {
  // Never destroyed, so a save that runs during process exit still finds a live path.
  static fs::path* const path = new fs::path();
  return *path;
}

// Controls are touched only after the store mutex is released, so a UI thread that saves from a control
// handler can never wait on a worker that waits on the UI thread.
using ControlUpdate = std::variant<const CheckBoxParam*, const IntComboParam*, const StringEditParam*>;
using ControlUpdates = std::vector<ControlUpdate>;

// One overload for each alternative of ControlUpdate; an alternative added without its overload
// does not compile.
struct ControlUpdateVisitor {
  void operator()(const CheckBoxParam* p) const { p->showCheck(); }
  void operator()(const IntComboParam* p) const { gf_showIntParameter(*p); }
  void operator()(const StringEditParam* p) const { gf_showStringParameter(*p); }
};

// The updates hold pointers, not values, so a control shows what its record holds now, which may
// be newer than what was saved. The records must outlive the list.
void lf_applyControlUpdates(const ControlUpdates& updates) {
  for (const ControlUpdate& update : updates) std::visit(ControlUpdateVisitor{}, update);
}

std::string lf_pathText(const fs::path& path) { return gf_pathToUtf8(path); }

void lf_logAppendFailure(std::string_view key, std::string_view value) {
  gf_logUnlessStopping(fmt::format("{}adding xml parameter {} with {} failed!", kFailurePrefix, key, value));
}

// Unknown state counts as existing: a file we cannot even stat is not to be overwritten blindly.
bool lf_fileExists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // A failed status query yields file_type::none, for which fs::exists says false, so that case
  // has to be caught here. A plain missing file may set ec as well, hence the test for not_found.
  if (ec && status.type() != fs::file_type::not_found) return true;
  return fs::exists(status);
}

// Only names the copy in the log lines: parameters.xml gets the digit before its extension.
// gf_save1GenerationOf builds the name by itself, so the two rules must stay alike.
fs::path lf_generationPath(const fs::path& path) {
  std::filesystem::path name = path.stem();
  name += gf_utf8ToPath(g_textGenerationDigit);
  name += path.extension();
  return path.parent_path() / name;
}

// A file that exists but cannot be read is kept as a generation before anything replaces it; false when
// that failed, and then the file must stay.
bool lf_keepUnreadable(const fs::path& path, std::string_view reason) {
  // This is a copy, not a move: the original stays in place until a later save replaces it.
  if (!gf_save1GenerationOf(path)) {
    gf_logWarning(fmt::format("{} cannot be read ({}) nor kept as {}; it is left unchanged", lf_pathText(path),
                              reason, lf_pathText(lf_generationPath(path))));
    return false;
  }
  gf_logWarning(fmt::format("{} cannot be read ({}); kept as {}", lf_pathText(path), reason,
                            lf_pathText(lf_generationPath(path))));
  return true;
}

pugi::xml_node lf_parametersList(const pugi::xml_node& node) {
  const pugi::xml_node root = node.child("root");
  // Accepts both layouts: "parameters" inside a "root" element, and the older form with
  // "parameters" at the top. If neither is there the result is a null node, which tests false.
  return (root ? root : node).child("parameters");
}

pugi::xml_node lf_findParameter(const pugi::xml_node& node, std::string_view key) {
  const pugi::xml_node list = lf_parametersList(node);
  if (!list) return {};
  for (const pugi::xml_node parameter : list.children("parameter")) {
    // The first element of a key wins when the file holds duplicates. lf_saveKey therefore writes
    // to all of them, so that no old value stays behind.
    if (std::string_view(parameter.attribute("name").as_string()) == key) return parameter;
  }
  return {};
}

void lf_logClosingBanner() { gf_logLine(gf_bannerLine(kBannerStars, kBannerTitleWidth, false, true, {})); }

// A failed save is reported, to the user too: the values it held are gone at the next start.
void lf_saveReporting(pugi::xml_document& doc, const fs::path& path) {
  if (gf_saveXmlReplacing(doc, path)) return;
  const std::string failure = fmt::format("saving: {} failed", lf_pathText(path));
  gf_logWarning(failure);
  // The status line is set as well, because a user does not see the log while changing a setting.
  gf_setStatus(failure, false);
}

// The full save; the caller holds the store mutex.
void lf_saveLocked(bool defaults, ControlUpdates& updates) {
  const fs::path path = gf_storePath();
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  // Has to come before the appendTo calls, which read defaultValue() when defaults are asked for.
  if (defaults) PROGRAM_VERSION.setDefaultValue(gf_programVersionText());
  const pugi::xml_node list = root ? root.append_child("parameters") : pugi::xml_node();
  // pugixml returns a null node when it cannot allocate. Nothing is saved then, so the file on
  // disk is not replaced by an empty one.
  if (list) {
    // With defaults set, appendTo writes the default values but does not assign them, so the
    // records keep what they hold. The order of these loops is the order of the keys in the file.
    for (const BoolParam* p : g_boolParams) p->appendTo(list, defaults);
    for (const CheckBoxParam* p : g_checkBoxParams) {
      p->appendTo(list, defaults);
      // Only the kinds with a control are queued; the plain bool, int and string records have
      // nothing to refresh.
      updates.emplace_back(p);
    }
    for (const IntParam* p : g_intParams) p->appendTo(list, defaults);
    for (const IntComboParam* p : g_intComboParams) {
      p->appendTo(list, defaults);
      updates.emplace_back(p);
    }
    for (const StringParam* p : g_stringParams) p->appendTo(list, defaults);
    for (const StringEditParam* p : g_stringControlParams) {
      p->appendTo(list, defaults);
      updates.emplace_back(p);
    }
    lf_saveReporting(doc, path);
  }
  lf_logClosingBanner();
}

void lf_wrapLocked(ControlUpdates& updates) {
  gf_logLine("\nPlacing a root level around a new parameters.xml to make it 100% xml compliance\n");
  // Written to a temporary file and renamed over the old one, so the old file goes only once the new exists.
  lf_saveLocked(false, updates);
}

template <typename ReadFn, typename Record>
void lf_loadInt(const pugi::xml_document& doc, pugi::xml_node list, Record& record, ReadFn read) {
  if (const auto found = read(doc, record.key())) {
    // Only memory gets the clamped value. The element in the document keeps its number until this
    // key is saved.
    record.setValue(record.clamp(*found));
    record.log();
    return;
  }
  record.setValue(record.defaultValue());
  record.log();
  // The list belongs to the loaded document, so the new element reaches the file when
  // lf_loadLocked saves that document.
  if (!gf_appendIntParamElement(list, record.key(), record.value()))
    lf_logAppendFailure(record.key(), std::to_string(record.value()));
}

void lf_loadBool(const pugi::xml_document& doc, pugi::xml_node list, BoolParam& record) {
  // On false, loadFrom has already set and logged the default, so value() below is that default.
  if (record.loadFrom(doc)) return;
  if (!gf_appendBoolParamElement(list, record.key(), record.value()))
    lf_logAppendFailure(record.key(), record.value() ? "true" : "false");
}

void lf_loadString(const pugi::xml_document& doc, pugi::xml_node list, StringParam& record) {
  if (record.loadFrom(doc)) return;
  const std::string value = record.value();
  if (!gf_appendStringParamElement(list, record.key(), value)) lf_logAppendFailure(record.key(), value);
}

bool lf_loadLocked(ControlUpdates& updates) {
  const fs::path path = gf_storePath();
  gf_logLine(gf_bannerLine(kBannerStars, 0, true, false, kBannerTitle));

  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_file(path.c_str());
  pugi::xml_node list;
  // Stays null for a missing file, a malformed one and one without a parameters element; the block
  // below handles all three.
  if (result) {
    gf_logLine(fmt::format("from '{}'", lf_pathText(path)));
    list = lf_parametersList(doc);
  }
  if (!list) {
    gf_logLine(fmt::format("{} not found, creating new with default values:", lf_pathText(path)));
    // Asked before anything is written, since a save would make the answer true in each case.
    const bool exists = lf_fileExists(path);
    const std::string reason = result ? std::string("no parameters element") : std::string(result.description());
    // A missing file needs no copy. An existing one may be replaced only once its copy has
    // succeeded; otherwise just the banner is closed.
    if (!exists || lf_keepUnreadable(path, reason)) {
      lf_saveLocked(true, updates);
    } else {
      lf_logClosingBanner();
    }
    // True stands for "no usable list was found", which includes the case where an existing file
    // was left unchanged.
    return true;
  }

  // Only the records' own lines are logged: whatever else the file holds stays in it, unread and unlogged.
  for (BoolParam* p : g_boolParams) lf_loadBool(doc, list, *p);
  for (CheckBoxParam* p : g_checkBoxParams) {
    lf_loadBool(doc, list, *p);
    // Queued whether the value came from the file or from the default, since the control has to
    // show either.
    updates.emplace_back(p);
  }
  for (IntParam* p : g_intParams) lf_loadInt(doc, list, *p, gf_readIntParam);
  for (IntComboParam* p : g_intComboParams) {
    lf_loadInt(doc, list, *p, gf_readIntParam);
    updates.emplace_back(p);
  }
  for (StringParam* p : g_stringParams) lf_loadString(doc, list, *p);
  for (StringEditParam* p : g_stringControlParams) {
    lf_loadString(doc, list, *p);
    updates.emplace_back(p);
  }
  gf_saveXmlReplacing(doc, path);
  lf_logClosingBanner();
  return false;
}

// The single-key save shared by every kind: the value goes into every element of the key. The value is
// read under the store mutex, so the last save to run writes the value memory holds.
template <typename Record, typename ValueTextFn>
void lf_saveKey(const Record& record, ValueTextFn valueTextOf) {
  // Declared outside the locked block, so that the list survives the unlock and can be applied at
  // the end.
  ControlUpdates updates;
  {
    std::lock_guard lock(g_storeMutex);
    const std::string valueText = valueTextOf(record);
    const fs::path path = gf_storePath();
    pugi::xml_document doc;
    const pugi::xml_parse_result result = doc.load_file(path.c_str());
    if (!result) {
      if (lf_fileExists(path)) {
        // Never a one-key file in place of an unreadable one: keep it, then write every value in memory.
        record.log();
        // The full save takes all values from memory, the changed one included. If the copy
        // failed, nothing is written and the file stays.
        if (lf_keepUnreadable(path, result.description())) lf_saveLocked(false, updates);
      } else {
        // No file yet, so it starts with this one key. The next load finds the other keys missing
        // and appends them with their defaults.
        pugi::xml_node list = doc.append_child("root");
        if (list) list = list.append_child("parameters");
        // Each step tests the node before it, so a failed append leads to a null node instead of a
        // call on a missing parent.
        pugi::xml_node parameter = list ? list.append_child("parameter") : pugi::xml_node();
        if (parameter && gf_appendAttribute(parameter, "name", record.key()))
          gf_appendStringAttribute(parameter, "value", valueText);
        record.log();
        lf_saveReporting(doc, path);
      }
    } else {
      const pugi::xml_node root = doc.child("root");
      // Without a root element the document itself serves as the parent. The cast copies only the
      // node handle, so edits through section still reach doc.
      pugi::xml_node section = root ? root : static_cast<pugi::xml_node>(doc);
      pugi::xml_node list = section.child("parameters");
      if (!list) {
        // Whatever the file held instead is kept as a generation first, as the full load does.
        if (!lf_keepUnreadable(path, "no parameters element")) {
          // The new value is in memory but not in the file. Nothing has been queued in updates
          // yet, so returning early skips no control.
          record.log();
          return;
        }
        list = section.append_child("parameters");
      }
      bool matched = false;
      for (pugi::xml_node parameter : list.children("parameter")) {
        // No break after a match: if a key stands twice, both elements get the value and neither
        // can bring back an old one.
        if (std::string_view(parameter.attribute("name").as_string()) != record.key()) continue;
        gf_setOrAppendAttribute(parameter, "value", valueText);
        matched = true;
      }
      // All kinds are appended as text here. "true" or "42" reads back through gf_readBoolParam or
      // gf_readIntParam just as if its own writer had written it.
      if (!matched && !gf_appendStringParamElement(list, record.key(), valueText))
        lf_logAppendFailure(record.key(), valueText);
      record.log();
      // A file with a root is saved as edited, with whatever else it holds.
      if (root) {
        lf_saveReporting(doc, path);
      } else {
        // Here doc and its edits are dropped: the wrap writes a new document from the records, and
        // the record already holds the new value.
        lf_wrapLocked(updates);
      }
    }
  }
  // The block above has released the mutex by now, which the control calls rely on.
  lf_applyControlUpdates(updates);
}

}  // namespace

fs::path gf_storePath() {
  std::lock_guard lock(g_storePathMutex);
  // Returns a copy made under the lock, so a later gf_setStorePath cannot change it in the
  // caller's hands.
  return g_storePathSet ? lf_storePathOverride() : gf_parametersPath();
}

// Only redirects later operations: nothing is loaded, moved or saved here.
void gf_setStorePath(const fs::path& path) {
  std::lock_guard lock(g_storePathMutex);
  lf_storePathOverride() = path;
  g_storePathSet = true;
}

bool gf_loadParameters() {
  ControlUpdates updates;
  bool created = false;
  {
    std::lock_guard lock(g_storeMutex);
    // The result is kept in a variable because the controls are still to be refreshed after the
    // lock is gone.
    created = lf_loadLocked(updates);
  }
  lf_applyControlUpdates(updates);
  return created;
}

// With defaults the file gets the default values, while the records and their controls keep the
// present ones.
void gf_saveParameters(bool defaults) {
  ControlUpdates updates;
  {
    std::lock_guard lock(g_storeMutex);
    lf_saveLocked(defaults, updates);
  }
  lf_applyControlUpdates(updates);
}

void gf_wrapParametersRoot() {
  ControlUpdates updates;
  {
    std::lock_guard lock(g_storeMutex);
    lf_wrapLocked(updates);
  }
  lf_applyControlUpdates(updates);
}

void gf_withStoreLocked(const std::function<void()>& action) {
  std::lock_guard lock(g_storeMutex);
  // The action must not load or save parameters, nor call save() on a record: each of these locks
  // g_storeMutex again on the same thread. If it throws, the guard still unlocks.
  action();
}

// ---- element readers and writers ----

std::optional<bool> gf_readBoolParam(const pugi::xml_node& node, std::string_view key) {
  const pugi::xml_node parameter = lf_findParameter(node, key);
  if (!parameter) return std::nullopt;
  // pugixml looks at the first character only: 1, t, T, y and Y mean true, and other text such as
  // "on" means false. A missing value attribute is false too, whereas nullopt is kept for a
  // missing key.
  return parameter.attribute("value").as_bool(false);
}

std::optional<std::int32_t> gf_readIntParam(const pugi::xml_node& node, std::string_view key) {
  const pugi::xml_node parameter = lf_findParameter(node, key);
  if (!parameter) return std::nullopt;
  // Text without a leading number reads as 0, and so does a missing value attribute. The range is
  // not checked here; lf_loadInt clamps afterwards.
  return static_cast<std::int32_t>(parameter.attribute("value").as_int(0));
}

std::optional<std::string> gf_readStringParam(const pugi::xml_node& node, std::string_view key) {
  const pugi::xml_node parameter = lf_findParameter(node, key);
  if (!parameter) return std::nullopt;
  // The text is copied because as_string points into the document. A missing value attribute gives
  // an empty string, which still counts as found.
  return std::string(parameter.attribute("value").as_string());
}

bool gf_appendAttribute(pugi::xml_node node, std::string_view name, std::string_view value) {
  // pugixml wants a terminated name, which a string_view does not promise, hence the temporary
  // string. The value below goes in with its length and needs no terminator.
  pugi::xml_attribute attribute = node.append_attribute(std::string(name).c_str());
  if (!attribute) return false;
  attribute.set_value(value.data(), value.size());
  return true;
}

bool gf_appendStringAttribute(pugi::xml_node node, std::string_view name, const std::string& value) {
  return gf_appendAttribute(node, name, value);
}

bool gf_setOrAppendAttribute(pugi::xml_node node, std::string_view name, std::string_view value) {
  pugi::xml_attribute attribute = node.attribute(std::string(name).c_str());
  // Appending without this look-up would leave two attributes of one name, and a reader would take
  // the first, old one.
  if (!attribute) return gf_appendAttribute(node, name, value);
  attribute.set_value(value.data(), value.size());
  return true;
}

namespace {

// Joins both failures, of the element and of its name, into one null node, so the writers below
// need a single test.
pugi::xml_node lf_appendNamedParameter(pugi::xml_node parameters, std::string_view key) {
  pugi::xml_node parameter = parameters.append_child("parameter");
  if (!parameter || !gf_appendAttribute(parameter, "name", key)) return {};
  return parameter;
}

}  // namespace

bool gf_appendBoolParamElement(pugi::xml_node parameters, std::string_view key, bool value) {
  pugi::xml_node parameter = lf_appendNamedParameter(parameters, key);
  if (!parameter) return false;
  pugi::xml_attribute attribute = parameter.append_attribute("value");
  // Writes "true" or "false", the same texts that BoolParam::save uses for a single key.
  return attribute && attribute.set_value(value);
}

bool gf_appendIntParamElement(pugi::xml_node parameters, std::string_view key, std::int32_t value) {
  pugi::xml_node parameter = lf_appendNamedParameter(parameters, key);
  if (!parameter) return false;
  pugi::xml_attribute attribute = parameter.append_attribute("value");
  return attribute && attribute.set_value(static_cast<int>(value));
}

bool gf_appendStringParamElement(pugi::xml_node parameters, std::string_view key, const std::string& value) {
  pugi::xml_node parameter = lf_appendNamedParameter(parameters, key);
  if (!parameter) return false;
  return gf_appendStringAttribute(parameter, "value", value);
}

// ---- per-kind record operations ----

bool BoolParam::loadFrom(const pugi::xml_node& doc) {
  const auto found = gf_readBoolParam(doc, key());
  // The record gets a value either way; the result only tells the loader whether the key still has
  // to be added to the file.
  setValue(found.value_or(defaultValue()));
  log();
  return found.has_value();
}

bool StringParam::loadFrom(const pugi::xml_node& doc) {
  auto found = gf_readStringParam(doc, key());
  const bool present = found.has_value();
  // An empty text in the file counts as present and is kept; only a missing key brings the
  // default.
  setValue(present ? std::move(*found) : defaultValue());
  log();
  return present;
}

bool BoolParam::appendTo(pugi::xml_node parameters, bool defaults) const {
  // The choice affects only what is written: the record is const here and log() reports the record
  // itself.
  const bool v = defaults ? defaultValue() : value();
  const bool ok = gf_appendBoolParamElement(parameters, key(), v);
  if (!ok) lf_logAppendFailure(key(), v ? "true" : "false");
  log();
  return ok;
}

// The constraint limits this writer to the 32-bit integer records; a float record has no appendTo.
template <typename T>
bool NumParam<T>::appendTo(pugi::xml_node parameters, bool defaults) const
  requires std::same_as<T, std::int32_t>
{
  const std::int32_t v = defaults ? defaultValue() : value();
  const bool ok = gf_appendIntParamElement(parameters, key(), v);
  if (!ok) lf_logAppendFailure(key(), std::to_string(v));
  log();
  return ok;
}

bool StringParam::appendTo(pugi::xml_node parameters, bool defaults) const {
  const std::string v = defaults ? defaultValue() : value();
  const bool ok = gf_appendStringParamElement(parameters, key(), v);
  if (!ok) lf_logAppendFailure(key(), v);
  log();
  return ok;
}

void BoolParam::save() const {
  // The lambda only describes how to make the text. lf_saveKey calls it under the store mutex, so
  // the value is not read too early.
  lf_saveKey(*this, [](const BoolParam& p) { return std::string(p.value() ? "true" : "false"); });
}
void StringParam::save() const {
  lf_saveKey(*this, [](const StringParam& p) { return p.value(); });
}

template <typename T>
void NumParam<T>::save() const
  requires std::same_as<T, std::int32_t>
{
  lf_saveKey(*this, [](const NumParam& p) { return std::to_string(p.value()); });
}

// These bodies are not in the header, so other files can link to them only through these
// instantiations.
template bool NumParam<std::int32_t>::appendTo(pugi::xml_node, bool) const;
template void NumParam<std::int32_t>::save() const;

}  // namespace qor

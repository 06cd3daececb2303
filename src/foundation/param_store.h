// parameters.xml: the full load and save, the single-key saves and the element readers and writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qor {

// The file the store reads and writes; gf_parametersPath() unless redirected (tests, benchmarks).
std::filesystem::path gf_storePath();
void gf_setStorePath(const std::filesystem::path& path);

// The full load; true when the file had to be created with defaults.
bool gf_loadParameters();
// The full save of every registered setting's default (true) or current value (false).
void gf_saveParameters(bool defaults);
// Rewrites a file whose "parameters" element has no "root" around it.
void gf_wrapParametersRoot();
// Runs `action` under the store mutex, for a reader that must not meet a save halfway; it must not save.
void gf_withStoreLocked(const std::function<void()>& action);

// Element readers: "parameters" under "root" or at document level; the first element of the key wins.
std::optional<bool> gf_readBoolParam(const pugi::xml_node& node, std::string_view key);
std::optional<std::int32_t> gf_readIntParam(const pugi::xml_node& node, std::string_view key);
std::optional<std::string> gf_readStringParam(const pugi::xml_node& node, std::string_view key);

// Element writers; false when the element or an attribute could not be added.
bool gf_appendBoolParamElement(pugi::xml_node parameters, std::string_view key, bool value);
bool gf_appendIntParamElement(pugi::xml_node parameters, std::string_view key, std::int32_t value);
bool gf_appendStringParamElement(pugi::xml_node parameters, std::string_view key, const std::string& value);
bool gf_appendAttribute(pugi::xml_node node, std::string_view name, std::string_view value);
bool gf_appendStringAttribute(pugi::xml_node node, std::string_view name, const std::string& value);
bool gf_setOrAppendAttribute(pugi::xml_node node, std::string_view name, std::string_view value);

}  // namespace qor

// XML helpers: the save with a fixed declaration, section lists and the meta block of the program's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qor {

struct MetaInfo {
  std::string author;
  std::string version;
  std::string date;
  std::string p3d;
  std::string msfs;
  std::int32_t sim = -1;  // 1 = 2020 generation, 2 = 2024; -1 when the block names none
};

inline constexpr std::string_view g_copyrightNotice = "Copyright (c) Tarvelon developers. All rights reserved.";

bool gf_saveXml(pugi::xml_document& doc, const std::filesystem::path& path);
bool gf_saveXml(pugi::xml_document& doc, std::ostream& out);
// gf_saveXml into "<path>.tmp" beside the file, renamed over it: a failed save leaves the old file as it was.
bool gf_saveXmlReplacing(pugi::xml_document& doc, const std::filesystem::path& path);
// Throws qor::UserErrorException 61 when the root or section is missing or gives no value.
void gf_readXmlSectionList(const pugi::xml_node& doc, std::string_view section, std::set<std::string>& into,
                           std::string_view element, std::string_view attribute);
bool gf_writeMeta(pugi::xml_node doc, const MetaInfo& meta);
std::optional<MetaInfo> gf_readMeta(const pugi::xml_node& doc, bool simOptional);

}  // namespace qor

// XML save with a fixed declaration, comma-separated section lists, and the meta block.
#include "foundation/xmlutil.h"

#include <array>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "foundation/log.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"

namespace qor {

namespace {

constexpr int kXmlErrorCode = 61;

// The text entries a reader keeps; copyright and sim have their own rules.
struct MetaTextEntry {
  const char* name;
  std::string MetaInfo::* field;
};

constexpr std::array<MetaTextEntry, 5> kMetaTextEntries = {{
    {"author", &MetaInfo::author},
    {"date", &MetaInfo::date},
    {"version", &MetaInfo::version},
    {"P3D", &MetaInfo::p3d},
    {"MSFS", &MetaInfo::msfs},
}};
constexpr std::size_t kP3dEntry = 3;
constexpr std::size_t kMsfsEntry = 4;

bool lf_appendInfo(pugi::xml_node meta, const char* name, const auto& value) {
  pugi::xml_node info = meta.append_child("info");
  if (!info) return false;
  pugi::xml_attribute nameAttr = info.append_attribute("name");
  if (!nameAttr || !nameAttr.set_value(name)) return false;
  pugi::xml_attribute valueAttr = info.append_attribute("value");
  return valueAttr && valueAttr.set_value(value);
}

// XML wants a declaration first, with version first and encoding right after it.
void lf_declareUtf8(pugi::xml_document& doc) {
  pugi::xml_node decl;
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_declaration) {
      decl = node;
      break;
    }
  }
  if (!decl) decl = doc.prepend_child(pugi::node_declaration);

  pugi::xml_attribute version = decl.attribute("version");
  if (!version) version = decl.prepend_attribute("version");
  version.set_value("1.0");
  pugi::xml_attribute encoding = decl.attribute("encoding");
  if (!encoding) encoding = decl.insert_attribute_after("encoding", version);
  encoding.set_value("UTF-8");
}

}  // namespace

bool gf_saveXml(pugi::xml_document& doc, const std::filesystem::path& path) {
  lf_declareUtf8(doc);
  return doc.save_file(path.c_str(), "  ", pugi::format_default, pugi::encoding_utf8);
}

bool gf_saveXml(pugi::xml_document& doc, std::ostream& out) {
  lf_declareUtf8(doc);
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.good();
}

bool gf_saveXmlReplacing(pugi::xml_document& doc, const std::filesystem::path& path) {
  return gf_replaceFile(path, [&doc](std::ostream& out) { return gf_saveXml(doc, out); });
}

void gf_readXmlSectionList(const pugi::xml_node& doc, std::string_view section, std::set<std::string>& into,
                           std::string_view element, std::string_view attribute) {
  const pugi::xml_node root = doc.child("root");
  if (!root) throw UserErrorException(kXmlErrorCode, "XML root missing: root");
  const std::string sectionName(section);
  const pugi::xml_node sectionNode = root.child(sectionName.c_str());
  if (!sectionNode) throw UserErrorException(kXmlErrorCode, "Missing section: " + sectionName);

  const std::string elementName(element);
  const std::string attributeName(attribute);
  bool inserted = false;
  for (const pugi::xml_node item : sectionNode.children(elementName.c_str())) {
    for (std::string& piece : gf_splitComma(item.attribute(attributeName.c_str()).as_string())) {
      if (piece.empty()) continue;
      into.insert(std::move(piece));
      inserted = true;
    }
  }
  if (!inserted)
    throw UserErrorException(kXmlErrorCode, fmt::format("In XML file section [{}], element [{}], attribute [{}] is empty.",
                                                        section, element, attribute));
}

bool gf_writeMeta(pugi::xml_node doc, const MetaInfo& meta) {
  pugi::xml_node root = doc.child("root");
  if (!root) root = doc.append_child("root");
  if (!root) return false;
  pugi::xml_node block = root.append_child("meta");
  if (!block) return false;

  const std::array<std::pair<const char*, std::string>, 4> texts = {{
      {"author", "Tarvelon"},
      {"version", meta.version},
      {"date", gf_todayText()},
      {"copyright", std::string(g_copyrightNotice)},
  }};
  for (const auto& [name, value] : texts) {
    if (!lf_appendInfo(block, name, value.c_str())) return false;
  }
  return lf_appendInfo(block, "sim", static_cast<int>(meta.sim));
}

std::optional<MetaInfo> gf_readMeta(const pugi::xml_node& doc, bool simOptional) {
  const pugi::xml_node root = doc.child("root");
  const pugi::xml_node block = root ? root.child("meta") : doc.child("meta");
  if (!block) return std::nullopt;

  MetaInfo meta;
  std::array<bool, kMetaTextEntries.size()> seen{};
  bool copyrightSeen = false;
  bool simSeen = false;
  for (const pugi::xml_node info : block.children("info")) {
    const std::string_view name = info.attribute("name").as_string();
    const pugi::xml_attribute value = info.attribute("value");
    if (name == "copyright") {
      if (copyrightSeen) continue;
      copyrightSeen = true;
      if (std::string_view(value.as_string()).empty()) {
        gf_logWarning("no copyright info in the file?");
        return std::nullopt;
      }
    } else if (name == "sim") {
      if (simSeen) continue;
      simSeen = true;
      meta.sim = value.as_int(0);
    } else {
      for (std::size_t i = 0; i < kMetaTextEntries.size(); ++i) {
        if (name != kMetaTextEntries[i].name || seen[i]) continue;
        seen[i] = true;
        meta.*kMetaTextEntries[i].field = value.as_string();
      }
    }
  }

  if (!copyrightSeen) return std::nullopt;
  if (!simOptional && !simSeen && !seen[kP3dEntry] && !seen[kMsfsEntry]) return std::nullopt;
  if (!simSeen) meta.sim = -1;
  return meta;
}

}  // namespace qor

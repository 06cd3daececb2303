// Test helper: plain texts of the three reference files that the program's readers take.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qor::test {

// The sections of a small database; a test changes the ones it is about. An empty text leaves the section out.
struct DbaseXml {
  std::map<std::string, std::string> sections = {
      {"aircrafts", R"(<aircraft types="B738, A320"/><aircraft types="A20N"/>)"},
      {"cargo_types", R"(<cargo_type types="B744"/>)"},
      {"heavy", R"(<hvy types="B744,A388"/>)"},
      {"large", R"(<lar types="A320,A20N,B738,A388"/>)"},
      {"buzjet", R"(<bzj types="C25A"/>)"},
      {"high_performance", R"(<hpf types="F16"/>)"},
      {"rotorcraft", R"(<rot types="EC35"/>)"},
      {"similar_types", R"(<similar types="A320,A321,,A319"/><similar types=""/>)"},
      {"prefixes", R"(<similar types="D-, OE-, HB-"/><similar types="G-"/><similar types="N-,,C-"/>)"},
      {"ICAO_airlines", R"(<ICAO codes="DLH,BAW"/><ICAO codes="AFR"/>)"},
      {"cargo_operators", R"(<ICAO codes="FDX,DLH"/>)"},
      {"publishers",
       R"(<pub names="Orbx, FullTerrain"/><pub names="Aerosoft ,  AS Direct,,"/><pub names="Orbx, FullTerrain"/>)"},
      {"wingspans",
       R"(<wingspan type="A320" meters="35.8"/><wingspan type="A320" meters="40"/><wingspan type="ZZZZ" meters="10"/><wingspan type="B738" meters="35.9"/>)"},
      {"fixes",
       R"(<fx wro="B738X" cor="B738"/><fx wro="A20NX" cor="A20N"/><fx wro="A20NX" cor="A320"/><fx wro="Q400" cor="DH8D"/>)"},
      {"simaddons20", R"(<simaddon20 arpts="EDDF,LFPG"/>)"},
      {"thirdparties20", R"(<thirdpartie20 pub="Orbx" arpts="EGLL,,EGKK"/><thirdpartie20/>)"},
      {"thirdparties24", R"(<thirdpartie24 pub="Aerosoft" arpts="EDDM"/>)"},
      {"dbase", R"(<d r="D-AIBC" a="DLH" m="A320"/>
                   <d r="N123AB" a="UAL" o="SKW" m="B738X" c="true"/>
                   <d r="D-AIBC" a="BAW" m="B738"/>
                   <d r="" a="DLH" m="A320"/>
                   <d r="G-ABCD" a="BAW" m="A20N" c="0"/>
                   <d r="N12A" a="FDX" m="B744" c="1"/>
                   <d r="JA01" a="JAL" m="B738" c="false"/>)"},
  };

  std::string text() const {
    std::string xml = "<?xml version=\"1.0\"?>\n<root>\n";
    for (const auto& [name, body] : sections)
      if (!body.empty()) xml += fmt::format("<{0}>{1}</{0}>\n", name, body);
    return xml + "</root>\n";
  }
};

inline std::string airportsXml(std::string_view aps) {
  return fmt::format("<?xml version=\"1.0\"?>\n<root><airports>\n{}\n</airports></root>\n", aps);
}

inline std::string aigRegcodesXml(std::string_view rows) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><meta>"
      "<info name=\"copyright\" value=\"Copyright (c) Tarvelon developers.\"/><info name=\"sim\" value=\"1\"/>"
      "</meta><aig>\n{}\n</aig></root>\n",
      rows);
}

// The document grown to exactly `size` bytes by a comment before its root's end tag, so that a reader that
// stops early holds a cut document.
inline std::string paddedXml(std::string xml, std::size_t size) {
  const std::size_t end = xml.rfind("</root>");
  const std::size_t frame = std::string_view("<!---->").size();
  if (end == std::string::npos || xml.size() + frame > size) return xml;
  xml.insert(end, "<!--" + std::string(size - xml.size() - frame, 'x') + "-->");
  return xml;
}

}  // namespace qor::test

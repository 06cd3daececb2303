// Registration codes: the AIG file and the user's my_regcodes files, don't-use titles, and their merge
// with the in-line registrations into the registration tables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qor {

struct RegcodeEntry {
  std::string title;                   // as the source writes it
  std::vector<std::string> regcodes;   // trimmed, ascending, unique; empty = don't-use title
  bool special = false;
  bool operator==(const RegcodeEntry&) const = default;
};

// Reads the decrypted input/AIG-regcodes.xml; true when nothing was wrong.
bool lf_readRegcodeXml(std::vector<RegcodeEntry>& entries);
// Whether lf_readRegcodeXml would take the plain file's list: empty when it would, else the reason.
std::string gf_checkAigRegcodesXml(const std::filesystem::path& plainFile);
// Reads every ".TXT" file directly in the folder, in listing order (gf_sortedFolderEntries); true when
// nothing was wrong. Entries read stay.
bool lf_readRegcodeTxtFiles(const std::filesystem::path& folder, std::vector<RegcodeEntry>& entries);

// Refills g_dontUseTitles from both sources; called before the first scan task starts.
void lf_loadDontUseTitles();
void lf_readAigDontUseTitles();
void lf_readMyDontUseTitles();

// Enters the scanned liveries' "atc_id" registrations; clashes go to output/errors/InlineRegcodes.txt.
void lf_addInlineRegcodes();
// Merges the AIG file and the my_regcodes files; report in output/info/OfflineRegcodes.txt.
void lf_processOfflineRegcodes();
void lf_readAigRegcodes();
void lf_readMyRegcodes();
void lf_mergeRegcodeEntries(const std::vector<RegcodeEntry>& entries);

}  // namespace qor

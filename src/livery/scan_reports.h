// The livery scan's reports: findings noted by the scan tasks, written to output/errors and output/info.
#pragma once

#include <string>

namespace qor {

// Appends under the list's own lock; any thread.
void lf_addFixLine(std::string line);
void lf_addInvalidCfgLine(std::string line);

// Removes the previous scan's report files, LiveriesScanned.xml and then output/errors when empty;
// the first failure ends the removal with a log line. Never throws.
void lf_removeScanReports();
// Writes every non-empty list to its file with a count line in the log. Throws the file system's error
// when output/errors cannot be created.
void lf_writeScanReports();
// Never throws.
void lf_writeFixesReport();
// Empties the report lists, the titles met in the scan and the don't-use titles.
void lf_clearScanLists();

}  // namespace qor

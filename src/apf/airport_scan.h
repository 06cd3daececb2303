// The add-on airport scan's log: lines collected from every scan task, written once the scan ends.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qor {

// Guarded by g_scanLogMutex; gf_addScanLogLine is the only way lines are added.
extern std::vector<std::string> g_scanLog;
extern std::mutex g_scanLogMutex;

// Appends a copy of the line; any thread.
void gf_addScanLogLine(const std::string& line);

}  // namespace qor

// The add-on airport scan's log.
#include "apf/airport_scan.h"

namespace qor {

std::vector<std::string> g_scanLog;
std::mutex g_scanLogMutex;

void gf_addScanLogLine(const std::string& line) {
  std::lock_guard lock(g_scanLogMutex);
  g_scanLog.push_back(line);
}

}  // namespace qor

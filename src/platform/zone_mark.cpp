// Marking a downloaded file: no file system here keeps a zone with a file.
#include "platform/zone_mark.h"

namespace platform {

bool markFromInternet(const std::filesystem::path& /*file*/, std::error_code& ec) {
  ec.clear();
  return true;
}

}  // namespace platform

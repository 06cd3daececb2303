// The option a Windows socket takes before its bind.
#include "platform/winsock.h"

namespace platform {

const char* bindOptionName(BoundSocket /*kind*/) { return "SO_EXCLUSIVEADDRUSE"; }

int setBindOption(SOCKET s, BoundSocket /*kind*/) {
  const BOOL on = TRUE;
  return setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
}

}  // namespace platform

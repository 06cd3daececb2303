// The wait for a peer's end of a connection, the same over both socket layers.
#include "platform/winsock.h"

namespace platform {

bool awaitPeerEnd(SOCKET s, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + wait;
  char buffer[512];
  for (auto now = Clock::now(); now < until; now = Clock::now()) {
    const auto left = std::chrono::ceil<std::chrono::microseconds>(until - now);
    fd_set readSet;
    FD_ZERO(&readSet);
    FD_SET(s, &readSet);
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(left.count() / 1'000'000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(left.count() % 1'000'000);
    if (select(static_cast<int>(s) + 1, &readSet, nullptr, nullptr, &tv) != 1) return false;
    const int n = recv(s, buffer, static_cast<int>(sizeof(buffer)), 0);
    if (n == 0) return true;
    if (n < 0) return false;
  }
  return false;
}

}  // namespace platform

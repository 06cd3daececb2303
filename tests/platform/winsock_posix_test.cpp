// Winsock over POSIX sockets: what only the layer's mapping from file descriptors and errno decides.
#include "platform/winsock.h"

#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "foundation/util.h"

namespace {

TEST(WinsockPosixErrors, APipeIsNoSocket) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char buffer[8];
  const int result = recv(fds[0], buffer, static_cast<int>(sizeof(buffer)), 0);
  const int code = WSAGetLastError();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(result, SOCKET_ERROR);
  EXPECT_EQ(code, WSAENOTSOCK);
  EXPECT_EQ(qor::gf_winsockErrorText(code), "10038 Socket operation on non-socket");
}

TEST(WinsockErrnoMapping, CodesOutsideTheTableStayDistinct) {
  EXPECT_EQ(gf_wsaErrorFromErrno(0), 0);
  EXPECT_EQ(gf_wsaErrorFromErrno(EINTR), WSAEINTR);
  EXPECT_EQ(gf_wsaErrorFromErrno(EMSGSIZE), WSAEMSGSIZE);
  EXPECT_EQ(gf_wsaErrorFromErrno(EADDRINUSE), WSAEADDRINUSE);
  EXPECT_EQ(gf_wsaErrorFromErrno(ENOSYS), WSASYSCALLFAILURE);  // 38 on Linux, not WSAENOTSOCK
}

}  // namespace

// Winsock over POSIX sockets: the calls that differ from their POSIX namesakes and the errno mapping.
#include "platform/winsock.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

struct ErrnoCode {
  int errnoValue;
  int wsaCode;
};

// The errno values whose numbers differ between Linux and the BSD numbering that Winsock codes follow.
constexpr std::array<ErrnoCode, 38> kErrnoCodes = {{
    {EBADF, WSAENOTSOCK},  // Windows reports a handle that is no socket this way
    {ENOTSOCK, WSAENOTSOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETOOMANYREFS, WSAETOOMANYREFS},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EPERM, WSAEACCES},
    {ENFILE, WSAEMFILE},
    {EINTR, WSAEINTR},
    {EINVAL, WSAEINVAL},
}};

// Below this both numberings agree (EINTR 4, EACCES 13, EFAULT 14, EINVAL 22, EMFILE 24 ...).
constexpr int kSharedErrnoLimit = 35;

bool lf_isBlocking(SOCKET s) {
  const int flags = ::fcntl(s, F_GETFL);
  return flags != -1 && (flags & O_NONBLOCK) == 0;
}

// A blocking socket whose receive or send time-out ran out reports EAGAIN here and WSAETIMEDOUT on Windows.
int lf_transferred(SOCKET s, ssize_t n) {
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    const int saved = errno;
    errno = lf_isBlocking(s) ? ETIMEDOUT : saved;
  }
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
  if (data != nullptr) {
    std::memset(data, 0, sizeof(*data));
    data->wVersion = versionRequested;
    data->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(data->szDescription, "WinSock 2.0");
    std::strcpy(data->szSystemStatus, "Running");
  }
  return 0;
}

int WSACleanup() { return 0; }

int gf_wsaErrorFromErrno(int errnoValue) {
  const auto it = std::find_if(kErrnoCodes.begin(), kErrnoCodes.end(),
                               [errnoValue](const ErrnoCode& c) { return c.errnoValue == errnoValue; });
  if (it != kErrnoCodes.end()) return it->wsaCode;
  if (errnoValue == 0) return 0;
  return errnoValue < kSharedErrnoLimit ? WSABASEERR + errnoValue : WSASYSCALLFAILURE;
}

int WSAGetLastError() { return gf_wsaErrorFromErrno(errno); }

int closesocket(SOCKET s) { return ::close(s) == 0 ? 0 : SOCKET_ERROR; }

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  if (cmd != static_cast<long>(FIONBIO) || argp == nullptr) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  const int flags = ::fcntl(s, F_GETFL);
  if (flags == -1) return SOCKET_ERROR;
  const int wanted = *argp != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, wanted) == 0 ? 0 : SOCKET_ERROR;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    if (optval == nullptr || optlen < static_cast<int>(sizeof(DWORD))) {
      errno = EFAULT;
      return SOCKET_ERROR;
    }
    DWORD ms = 0;
    std::memcpy(&ms, optval, sizeof(ms));
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    return ::setsockopt(s, level, optname, &tv, sizeof(tv)) == 0 ? 0 : SOCKET_ERROR;
  }
  if (optlen < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  return ::setsockopt(s, level, optname, static_cast<const void*>(optval), static_cast<socklen_t>(optlen)) == 0
             ? 0
             : SOCKET_ERROR;
}

int recv(SOCKET s, char* buf, int len, int flags) {
  if (len < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  return lf_transferred(s, ::recv(s, static_cast<void*>(buf), static_cast<std::size_t>(len), flags));
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  if (len < 0 || (from != nullptr && (fromlen == nullptr || *fromlen < 0))) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  socklen_t length = from != nullptr ? static_cast<socklen_t>(*fromlen) : 0;
  const ssize_t n = ::recvfrom(s, static_cast<void*>(buf), static_cast<std::size_t>(len), flags, from,
                               from != nullptr ? &length : nullptr);
  if (n >= 0 && from != nullptr) *fromlen = static_cast<int>(length);
  return lf_transferred(s, n);
}

int send(SOCKET s, const char* buf, int len, int flags) {
  if (len < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  return lf_transferred(
      s, ::send(s, static_cast<const void*>(buf), static_cast<std::size_t>(len), flags | MSG_NOSIGNAL));
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  if (len < 0 || tolen < 0) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  return lf_transferred(s, ::sendto(s, static_cast<const void*>(buf), static_cast<std::size_t>(len),
                                    flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(tolen)));
}

namespace platform {

const char* bindOptionName(BoundSocket kind) { return kind == BoundSocket::Listener ? "SO_REUSEADDR" : nullptr; }

int setBindOption(SOCKET s, BoundSocket kind) {
  if (kind != BoundSocket::Listener) return 0;
  const int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on));
}

}  // namespace platform

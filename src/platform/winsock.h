// Winsock 2 under its Windows names over POSIX sockets: handles, the calls whose behaviour differs, error codes;
// on both systems, the option a socket takes before its bind.
#pragma once

#include <chrono>

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>

#include "platform/win_types.h"

// A socket is a file descriptor here. Calls whose POSIX form already behaves as on Windows (socket, bind,
// listen, accept, shutdown, getaddrinfo, freeaddrinfo) are the POSIX ones; WSAGetLastError reads their errno.
using SOCKET = int;
using u_long = unsigned long;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int SD_RECEIVE = SHUT_RD;
inline constexpr int SD_SEND = SHUT_WR;
inline constexpr int SD_BOTH = SHUT_RDWR;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// Winsock error codes (WSAGetLastError).
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSASYSCALLFAILURE = 10107;

// Succeed and do nothing; WSAStartup reports the version asked for.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();

// The calling thread's last socket error as a Winsock code, mapped from errno.
int WSAGetLastError();
// The Winsock code of one errno value.
int gf_wsaErrorFromErrno(int errnoValue);

int closesocket(SOCKET s);
// FIONBIO only: a non-zero *argp makes the socket non-blocking.
int ioctlsocket(SOCKET s, long cmd, u_long* argp);
// SO_RCVTIMEO and SO_SNDTIMEO take a DWORD of milliseconds, as on Windows; other options pass through.
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);

// A blocking receive that times out fails with WSAETIMEDOUT, as on Windows. A datagram longer than the
// buffer is cut to it and the call returns len.
int recv(SOCKET s, char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
// A send to a peer that has gone fails with WSAECONNRESET instead of raising SIGPIPE. A blocking send whose
// time-out runs out before any byte was taken fails with WSAETIMEDOUT, as on Windows; one that ran out midway
// returns the part that was taken, where Windows fails and leaves the socket unusable.
int send(SOCKET s, const char* buf, int len, int flags);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);

#endif  // _WIN32

namespace platform {

// What a bound socket is for: the option it takes before its bind depends on it and on the system.
enum class BoundSocket { Listener, Datagram };

// Windows lets another program bind an address a socket holds without SO_EXCLUSIVEADDRUSE and take its
// connections or datagrams, so there every bound socket takes that option (SO_REUSEADDR would allow the very
// take-over, and the two do not combine). Linux refuses such a bind anyway; a listener takes SO_REUSEADDR
// there so that a restart is not refused while the old connection is in TIME_WAIT.
// The option's name, or nullptr where the socket takes none.
const char* bindOptionName(BoundSocket kind);
// Sets that option: 0, or SOCKET_ERROR with WSAGetLastError telling why.
int setBindOption(SOCKET s, BoundSocket kind);

// Waits up to the time for the peer's end of the connection, dropping what arrives before it; true when it came.
// A side that closes after its peer keeps no TIME_WAIT, and while a connection accepted on a port is not
// wholly closed Windows refuses that port to an SO_EXCLUSIVEADDRUSE bind.
bool awaitPeerEnd(SOCKET s, std::chrono::milliseconds wait);

}  // namespace platform

// SimConnect client over loopback TCP to the simulator stand-in.
//
// Dispatch semantics: one SimConnect_CallDispatch call drains everything that has arrived by the time it is
// made (all complete records then in the socket), in order, and leaves a partial record for the next call.
// Records that arrive while the callbacks run wait for the next call, so a busy simulator cannot keep one call
// going for ever. It returns S_OK also when nothing waited.
//
// The documentation leaves both open: CallDispatch may hand over only the next record, and may fail when none
// waits. TARVELON_SIMCONNECT_STRICT=1 (read at each open) makes the library behave that way, so that tests can
// run the program against the less convenient reading.
//
// The event given to SimConnect_Open is signalled when bytes arrive from the simulator and when the link
// drops. It is the program's to reset or to let reset itself. A call that leaves whole records or unread bytes
// behind (a callback that threw, the read budget spent) signals it again; in strict mode it does not, so that
// a program which waits without draining what one signal announced stalls.
//
// Calls made from inside the callback on the dispatching thread are batched and sent when that record's
// callback returns (the frame flush writes every AI position at once); calls from other threads go out at
// once. A callback that throws leaves the remaining records for the next call.
#include "platform/simconnect.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/kernel_api.h"
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/simconnect_plan.h"
#include "platform/simconnect_wire.h"

namespace qor {

std::optional<SimConnectAddress> gf_parseSimConnectAddress(std::string_view text) {
  SimConnectAddress address{0x7F000001u, 51500};
  std::string_view host = text;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535) return {};
    address.port = static_cast<std::uint16_t>(port);
  }
  if (host == "localhost") return address;
  in_addr parsed{};
  if (host.empty() || host.size() > 15 || inet_pton(AF_INET, std::string(host).c_str(), &parsed) != 1) return {};
  address.ipv4 = ntohl(parsed.s_addr);
  if ((address.ipv4 >> 24) != 127) return {};  // loopback only: the stand-in never leaves this machine
  return address;
}

}  // namespace qor

// The few socket calls the client makes, on POSIX sockets or on Winsock (the client also builds as a test
// SimConnect.dll for the Windows program).
namespace {

enum class SocketFailure { Interrupted, WouldBlock, Other };

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;

SocketFailure lf_lastFailure() {
  const int error = WSAGetLastError();
  if (error == WSAEINTR) return SocketFailure::Interrupted;
  return error == WSAEWOULDBLOCK ? SocketFailure::WouldBlock : SocketFailure::Other;
}

bool lf_socketsReady() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

void lf_closeSocket(Socket s) { ::closesocket(s); }
void lf_shutdownSocket(Socket s) { ::shutdown(s, SD_BOTH); }

std::ptrdiff_t lf_sendSome(Socket s, const std::byte* data, std::size_t size) {
  return ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

std::ptrdiff_t lf_recvSome(Socket s, std::byte* data, std::size_t size) {
  return ::recv(s, reinterpret_cast<char*>(data), static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
}

// select, not WSAPoll: WSAPoll does not report a refused connect.
bool lf_waitWritable(Socket s, int timeoutMs) {
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  return ::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
}

Socket lf_newStreamSocket() {
  if (!lf_socketsReady()) return kNoSocket;
  const Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == kNoSocket) return s;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return s;
}

bool lf_connectPending() { return WSAGetLastError() == WSAEWOULDBLOCK; }
#else
using Socket = int;
constexpr Socket kNoSocket = -1;

SocketFailure lf_lastFailure() {
  if (errno == EINTR) return SocketFailure::Interrupted;
  return errno == EAGAIN || errno == EWOULDBLOCK ? SocketFailure::WouldBlock : SocketFailure::Other;
}

void lf_closeSocket(Socket s) { ::close(s); }
void lf_shutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }

std::ptrdiff_t lf_sendSome(Socket s, const std::byte* data, std::size_t size) {
  return ::send(s, data, size, MSG_NOSIGNAL);
}

std::ptrdiff_t lf_recvSome(Socket s, std::byte* data, std::size_t size) { return ::recv(s, data, size, MSG_DONTWAIT); }

bool lf_waitWritable(Socket s, int timeoutMs) {
  pollfd p{s, POLLOUT, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

Socket lf_newStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

bool lf_connectPending() { return errno == EINPROGRESS; }
#endif

// Signals the program's event whenever bytes arrive on the socket or it drops.
#ifdef _WIN32
// Windows signals it itself: FD_READ after each arrival and after a read that left bytes in the socket.
class ArrivalSignal {
 public:
  bool start(Socket s, HANDLE event) {
    if (event == nullptr) return true;
    if (WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) return false;
    socket_ = s;
    return true;
  }
  // Before the link's close: the event may be closed as soon as SimConnect_Close returns.
  void stop() {
    if (socket_ != kNoSocket) WSAEventSelect(socket_, nullptr, 0);
    socket_ = kNoSocket;
  }

 private:
  Socket socket_ = kNoSocket;
};
#else
// An edge-triggered watch: one signal per arrival, none for bytes that merely wait.
class ArrivalSignal {
 public:
  ArrivalSignal() = default;
  ArrivalSignal(const ArrivalSignal&) = delete;
  ArrivalSignal& operator=(const ArrivalSignal&) = delete;
  ~ArrivalSignal() { stop(); }

  bool start(Socket s, HANDLE event) {
    if (event == nullptr) return true;
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event arrival{};
    arrival.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    arrival.data.fd = s;
    epoll_event stopping{};
    stopping.events = EPOLLIN;
    stopping.data.fd = stop_;
    if (poll_ < 0 || stop_ < 0 || ::epoll_ctl(poll_, EPOLL_CTL_ADD, s, &arrival) != 0 ||
        ::epoll_ctl(poll_, EPOLL_CTL_ADD, stop_, &stopping) != 0) {
      stop();
      return false;
    }
    watcher_ = std::thread([this, event] { watch(event); });
    return true;
  }
  void stop() {
    if (watcher_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
      watcher_.join();
    }
    for (int* fd : {&poll_, &stop_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

 private:
  void watch(HANDLE event) const {
    for (;;) {
      epoll_event ready[2];
      const int n = ::epoll_wait(poll_, ready, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      bool arrived = false;
      for (int i = 0; i < n; ++i) {
        if (ready[i].data.fd == stop_) return;
        arrived = true;
      }
      if (arrived) SetEvent(event);
    }
  }

  int poll_ = -1;
  int stop_ = -1;
  std::thread watcher_;
};
#endif

using Clock = std::chrono::steady_clock;

constexpr int g_connectTimeoutMs = 2000;
constexpr std::chrono::milliseconds g_defaultSendDeadline{2000};
constexpr std::size_t g_readBudgetBytes = 16u << 20;  // per dispatch call
constexpr std::size_t g_batchFlushBytes = 256u << 10;
constexpr DWORD g_openSendId = 1;

struct Link {
  Socket fd = kNoSocket;
  std::atomic<bool> broken{false};
  std::atomic<bool> closed{false};
  std::atomic<DWORD> lastSentId{0};
  bool oneRecordPerCall = false;  // the strict switch, fixed at the open
  HANDLE event = nullptr;         // the program's, signalled on arrivals
  ArrivalSignal arrivals;

  std::mutex sendMutex;  // outgoing bytes and send id order
  DWORD nextSendId = g_openSendId;
  std::vector<std::byte> pending;

  std::mutex recvMutex;  // one dispatcher at a time
  bool readEnded = false;  // nothing more is taken from the socket
  qor::SimRecvStream inbox;

  ~Link() {
    arrivals.stop();
    if (fd != kNoSocket) lf_closeSocket(fd);
  }
};

std::mutex g_linksMutex;
std::unordered_map<std::uintptr_t, std::shared_ptr<Link>> g_links;
std::uintptr_t g_nextHandle = 1;  // never reused, so a stale handle cannot reach a newer link

// The link whose callback runs on this thread: its calls are batched until the callback returns.
thread_local Link* t_dispatching = nullptr;

std::atomic<std::int64_t> g_sendDeadlineMs{g_defaultSendDeadline.count()};

Clock::time_point lf_sendDeadline() { return Clock::now() + std::chrono::milliseconds(g_sendDeadlineMs.load()); }

bool lf_strictDispatch() {
  const char* value = std::getenv("TARVELON_SIMCONNECT_STRICT");
  const bool strict = value != nullptr && std::string_view(value) == "1";
  static std::atomic<bool> told{false};
  if (strict && !told.exchange(true))
    std::fprintf(stderr, "SimConnect test library: one record per CallDispatch, E_FAIL when none waits\n");
  return strict;
}

// The failure hook's rules. The armed flag keeps its lock off the calls' path while no test uses it.
struct FailRule {
  qor::SimCall call;
  std::uint64_t nth;  // the kind's call count that fails; 0 = every call
  HRESULT result;
};
std::atomic<bool> g_hookArmed{false};
std::atomic<std::uint64_t> g_dispatchCalls{0};
std::atomic<std::uint64_t> g_recvCalls{0};
std::mutex g_hookMutex;
std::vector<FailRule> g_failRules;
std::array<std::uint64_t, static_cast<std::size_t>(qor::SimCall::GetLastSentPacketID) + 1> g_callCounts{};

std::optional<HRESULT> lf_forcedFailure(qor::SimCall call) {
  if (!g_hookArmed.load()) return std::nullopt;
  std::lock_guard lock(g_hookMutex);
  const std::uint64_t count = ++g_callCounts.at(static_cast<std::size_t>(call));
  const auto rule = std::find_if(g_failRules.begin(), g_failRules.end(), [&](const FailRule& r) {
    return r.call == call && (r.nth == 0 || r.nth == count);
  });
  if (rule == g_failRules.end()) return std::nullopt;
  const HRESULT result = rule->result;
  if (rule->nth != 0) g_failRules.erase(rule);
  return result;
}

std::shared_ptr<Link> lf_link(HANDLE handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard lock(g_linksMutex);
  const auto it = g_links.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == g_links.end()) return nullptr;
  return it->second;
}

// Sends the pending bytes by the deadline; the caller holds sendMutex. A simulator that stops reading would
// otherwise hold every caller for as long as it likes, so past the deadline the link is given up, and its
// final close resets the connection rather than leave the unsent bytes queued for a reader that never comes.
bool lf_flushLocked(Link& link, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < link.pending.size()) {
    const std::ptrdiff_t n = lf_sendSome(link.fd, link.pending.data() + off, link.pending.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    const SocketFailure failure = n < 0 ? lf_lastFailure() : SocketFailure::Other;
    if (failure == SocketFailure::Interrupted) continue;
    if (failure == SocketFailure::WouldBlock) {
      const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (leftMs > 0) {
        lf_waitWritable(link.fd, static_cast<int>(std::min<std::int64_t>(leftMs, INT_MAX)));
        continue;
      }
      linger reset{};
      reset.l_onoff = 1;
      ::setsockopt(link.fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    }
    link.broken = true;
    link.pending.clear();
    return false;
  }
  link.pending.clear();
  return true;
}

bool lf_flush(Link& link) {
  const auto deadline = lf_sendDeadline();
  std::lock_guard lock(link.sendMutex);
  if (link.broken) return false;
  return lf_flushLocked(link, deadline);
}

// Numbers one call, appends its frame and sends it (or keeps it for the batch of the running callback).
template <class Build>
HRESULT lf_send(HANDLE handle, qor::SimCall call, Build&& build) {
  const auto deadline = lf_sendDeadline();
  const auto link = lf_link(handle);
  if (!link) return E_FAIL;
  std::lock_guard lock(link->sendMutex);
  // Under the lock: the call that held it may have given the link up.
  if (link->broken || link->closed) return E_FAIL;
  const std::size_t start = link->pending.size();
  const DWORD sendId = link->nextSendId;
  qor::SimFrameWriter writer(link->pending, call, sendId);
  build(writer);
  if (writer.finish() > qor::g_simMaxFrameSize) {
    link->pending.resize(start);  // the batch queued before this call still goes
    return E_INVALIDARG;
  }
  ++link->nextSendId;
  link->lastSentId = sendId;
  if (t_dispatching == link.get() && link->pending.size() < g_batchFlushBytes) return S_OK;
  return lf_flushLocked(*link, deadline) ? S_OK : E_FAIL;
}

template <class Build>
HRESULT lf_submit(HANDLE handle, qor::SimCall call, Build&& build) {
  if (const auto forced = lf_forcedFailure(call)) return *forced;
  return lf_send(handle, call, std::forward<Build>(build));
}

const char* lf_text(const char* s) { return s != nullptr ? s : ""; }

Socket lf_connect(const qor::SimConnectAddress& address) {
  const Socket fd = lf_newStreamSocket();
  if (fd == kNoSocket) return kNoSocket;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(address.port);
  to.sin_addr.s_addr = htonl(address.ipv4);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (rc != 0 && lf_connectPending()) {
    int err = 0;
    socklen_t len = sizeof err;
    if (lf_waitWritable(fd, g_connectTimeoutMs) &&
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0)
      rc = 0;
  }
  if (rc != 0) {
    lf_closeSocket(fd);
    return kNoSocket;
  }
  // The socket stays non-blocking: a send waits for room against its deadline, a dispatch takes what is there.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return fd;
}

// Reads what the socket holds now, up to the budget (spent: bytes may be left); false when the link is gone
// (records already read still count).
// With an event, a read that returns less than it asked for ends the pass: the socket is empty (or, on Windows,
// the event is signalled again for what the read left), later bytes announce themselves, and a drop that came
// with the bytes is found by the next call. Without one the call reads on, so that it also reports such a drop.
bool lf_readAvailable(Link& link, bool& budgetSpent) {
  std::size_t budget = g_readBudgetBytes;
  budgetSpent = false;
  while (budget > 0) {
    const std::size_t chunk = std::min<std::size_t>(budget, 64u << 10);
    g_recvCalls.fetch_add(1, std::memory_order_relaxed);
    const std::ptrdiff_t n = lf_recvSome(link.fd, link.inbox.room(chunk), chunk);
    link.inbox.commit(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0) {
      budget -= static_cast<std::size_t>(n);
      if (link.event != nullptr && static_cast<std::size_t>(n) < chunk) return true;
      continue;
    }
    const SocketFailure failure = n < 0 ? lf_lastFailure() : SocketFailure::Other;
    if (failure == SocketFailure::Interrupted) continue;
    if (failure == SocketFailure::WouldBlock) return true;
    link.broken = true;  // closed by the simulator or failed
    return false;
  }
  budgetSpent = true;
  return true;
}

// Restores the batching state and sends what the callback queued, also when it throws.
class DispatchScope {
 public:
  explicit DispatchScope(Link& link) : link_(link), previous_(t_dispatching) { t_dispatching = &link; }
  ~DispatchScope() {
    t_dispatching = previous_;
    lf_flush(link_);
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;

 private:
  Link& link_;
  Link* previous_;
};

// At the end of a dispatch call, however it ends: outside strict mode, what the call left behind is announced
// again, since no arrival will announce it.
class LeftBehindSignal {
 public:
  LeftBehindSignal(Link& link, bool budgetSpent) : link_(link), budgetSpent_(budgetSpent) {}
  ~LeftBehindSignal() {
    if (link_.event == nullptr || link_.oneRecordPerCall || link_.closed) return;
    if (budgetSpent_ || link_.inbox.recordHeld()) SetEvent(link_.event);
  }
  LeftBehindSignal(const LeftBehindSignal&) = delete;
  LeftBehindSignal& operator=(const LeftBehindSignal&) = delete;

 private:
  Link& link_;
  bool budgetSpent_;
};

}  // namespace

namespace platform {

std::optional<std::string> simConnectLibraryProblem() { return std::nullopt; }

}  // namespace platform

HRESULT SimConnect_Open(HANDLE* phSimConnect, LPCSTR szName, HWND /*hWnd*/, DWORD /*UserEventWin32*/,
                        HANDLE hEventHandle, DWORD ConfigIndex) {
  if (phSimConnect == nullptr) return E_INVALIDARG;
  *phSimConnect = nullptr;
  if (const auto forced = lf_forcedFailure(qor::SimCall::Open)) return *forced;
  const char* configured = std::getenv("TARVELON_SIMCONNECT");
  const std::string text = configured != nullptr && *configured != '\0' ? configured : "127.0.0.1:51500";
  const auto address = qor::gf_parseSimConnectAddress(text);
  if (!address) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      std::fprintf(stderr, "TARVELON_SIMCONNECT '%s' is not a loopback host:port; not connecting\n", text.c_str());
    return E_FAIL;
  }
  const Socket fd = lf_connect(*address);
  if (fd == kNoSocket) return E_FAIL;
  auto link = std::make_shared<Link>();
  link->fd = fd;
  link->oneRecordPerCall = lf_strictDispatch();
  link->nextSendId = g_openSendId;
  link->event = hEventHandle;
  if (!link->arrivals.start(fd, hEventHandle)) return E_FAIL;
  {
    std::lock_guard lock(link->sendMutex);
    const DWORD sendId = link->nextSendId++;
    qor::SimFrameWriter writer(link->pending, qor::SimCall::Open, sendId);
    writer.str(lf_text(szName)).u32(ConfigIndex);
    writer.finish();
    link->lastSentId = sendId;
    if (!lf_flushLocked(*link, lf_sendDeadline())) return E_FAIL;
  }
  std::lock_guard lock(g_linksMutex);
  const std::uintptr_t token = g_nextHandle++;
  g_links.emplace(token, std::move(link));
  *phSimConnect = reinterpret_cast<HANDLE>(token);
  return S_OK;
}

HRESULT SimConnect_Close(HANDLE hSimConnect) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(g_linksMutex);
    const auto it = g_links.find(reinterpret_cast<std::uintptr_t>(hSimConnect));
    if (hSimConnect == nullptr || it == g_links.end()) return E_FAIL;
    link = std::move(it->second);
    g_links.erase(it);
  }
  link->closed = true;
  // The program may close its event once this call returns.
  link->arrivals.stop();
  lf_flush(*link);
  // Wakes a dispatcher still inside recv; the descriptor closes with the last user of the link.
  lf_shutdownSocket(link->fd);
  return S_OK;
}

HRESULT SimConnect_CallDispatch(HANDLE hSimConnect, DispatchProc pfcnDispatch, void* pContext) {
  g_dispatchCalls.fetch_add(1, std::memory_order_relaxed);
  const auto link = lf_link(hSimConnect);
  if (!link || pfcnDispatch == nullptr) return E_FAIL;
  if (t_dispatching != nullptr) return E_FAIL;  // no dispatch from inside a callback
  lf_flush(*link);
  std::lock_guard lock(link->recvMutex);
  // A link given up on this side still hands over, once, what had arrived.
  bool budgetSpent = false;
  if (!link->readEnded && (!lf_readAvailable(*link, budgetSpent) || link->broken)) link->readEnded = true;
  const LeftBehindSignal leftBehind(*link, budgetSpent);
  bool handedOver = false;
  while (!link->closed && !(handedOver && link->oneRecordPerCall)) {
    std::span<std::byte> record;
    const qor::SimRecvStream::Take taken = link->inbox.take(record);
    if (taken == qor::SimRecvStream::Take::Partial) break;
    if (taken == qor::SimRecvStream::Take::Broken) {
      link->broken = true;
      link->readEnded = true;
      return E_FAIL;
    }
    handedOver = true;
    DispatchScope scope(*link);
    pfcnDispatch(reinterpret_cast<SIMCONNECT_RECV*>(record.data()), static_cast<DWORD>(record.size()), pContext);
  }
  if (link->broken || (link->oneRecordPerCall && !handedOver)) return E_FAIL;
  return S_OK;
}

HRESULT SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                          const char* SystemEventName) {
  return lf_submit(hSimConnect, qor::SimCall::SubscribeToSystemEvent,
                   [&](qor::SimFrameWriter& w) { w.u32(EventID).str(lf_text(SystemEventName)); });
}

HRESULT SimConnect_AddToDataDefinition(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                       const char* DatumName, const char* UnitsName, SIMCONNECT_DATATYPE DatumType,
                                       float fEpsilon, DWORD DatumID) {
  return lf_submit(hSimConnect, qor::SimCall::AddToDataDefinition, [&](qor::SimFrameWriter& w) {
    w.u32(DefineID).str(lf_text(DatumName)).str(lf_text(UnitsName)).u32(DatumType).f32(fEpsilon).u32(DatumID);
  });
}

HRESULT SimConnect_MapClientEventToSimEvent(HANDLE hSimConnect, SIMCONNECT_CLIENT_EVENT_ID EventID,
                                            const char* EventName) {
  return lf_submit(hSimConnect, qor::SimCall::MapClientEventToSimEvent,
                   [&](qor::SimFrameWriter& w) { w.u32(EventID).str(lf_text(EventName)); });
}

HRESULT SimConnect_AddClientEventToNotificationGroup(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                     SIMCONNECT_CLIENT_EVENT_ID EventID, BOOL bMaskable) {
  return lf_submit(hSimConnect, qor::SimCall::AddClientEventToNotificationGroup, [&](qor::SimFrameWriter& w) {
    w.u32(GroupID).u32(EventID).u32(bMaskable != FALSE ? 1 : 0);
  });
}

HRESULT SimConnect_SetNotificationGroupPriority(HANDLE hSimConnect, SIMCONNECT_NOTIFICATION_GROUP_ID GroupID,
                                                DWORD uPriority) {
  return lf_submit(hSimConnect, qor::SimCall::SetNotificationGroupPriority,
                   [&](qor::SimFrameWriter& w) { w.u32(GroupID).u32(uPriority); });
}

HRESULT SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                          SIMCONNECT_DATA_DEFINITION_ID DefineID, SIMCONNECT_OBJECT_ID ObjectID,
                                          SIMCONNECT_PERIOD Period, SIMCONNECT_DATA_REQUEST_FLAG Flags, DWORD origin,
                                          DWORD interval, DWORD limit) {
  return lf_submit(hSimConnect, qor::SimCall::RequestDataOnSimObject, [&](qor::SimFrameWriter& w) {
    w.u32(RequestID).u32(DefineID).u32(ObjectID).u32(Period).u32(Flags).u32(origin).u32(interval).u32(limit);
  });
}

HRESULT SimConnect_RequestDataOnSimObjectType(HANDLE hSimConnect, SIMCONNECT_DATA_REQUEST_ID RequestID,
                                              SIMCONNECT_DATA_DEFINITION_ID DefineID, DWORD dwRadiusMeters,
                                              SIMCONNECT_SIMOBJECT_TYPE type) {
  return lf_submit(hSimConnect, qor::SimCall::RequestDataOnSimObjectType, [&](qor::SimFrameWriter& w) {
    w.u32(RequestID).u32(DefineID).u32(dwRadiusMeters).u32(type);
  });
}

HRESULT SimConnect_SetDataOnSimObject(HANDLE hSimConnect, SIMCONNECT_DATA_DEFINITION_ID DefineID,
                                      SIMCONNECT_OBJECT_ID ObjectID, SIMCONNECT_DATA_SET_FLAG Flags,
                                      DWORD ArrayCount, DWORD cbUnitSize, void* pDataSet) {
  if (const auto forced = lf_forcedFailure(qor::SimCall::SetDataOnSimObject)) return *forced;
  const std::uint64_t bytes = std::uint64_t{ArrayCount == 0 ? 1u : ArrayCount} * cbUnitSize;
  if ((pDataSet == nullptr && bytes > 0) || bytes > qor::g_simMaxFrameSize) return E_INVALIDARG;
  return lf_send(hSimConnect, qor::SimCall::SetDataOnSimObject, [&](qor::SimFrameWriter& w) {
    w.u32(DefineID).u32(ObjectID).u32(Flags).u32(ArrayCount).u32(cbUnitSize).block(pDataSet,
                                                                                     static_cast<std::size_t>(bytes));
  });
}

HRESULT SimConnect_TransmitClientEvent(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                       SIMCONNECT_CLIENT_EVENT_ID EventID, DWORD dwData,
                                       SIMCONNECT_NOTIFICATION_GROUP_ID GroupID, SIMCONNECT_EVENT_FLAG Flags) {
  return lf_submit(hSimConnect, qor::SimCall::TransmitClientEvent, [&](qor::SimFrameWriter& w) {
    w.u32(ObjectID).u32(EventID).u32(dwData).u32(GroupID).u32(Flags);
  });
}

HRESULT SimConnect_AICreateNonATCAircraft(HANDLE hSimConnect, const char* szContainerTitle, const char* szTailNumber,
                                          SIMCONNECT_DATA_INITPOSITION InitPos,
                                          SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_submit(hSimConnect, qor::SimCall::AICreateNonATCAircraft, [&](qor::SimFrameWriter& w) {
    w.str(lf_text(szContainerTitle)).str(lf_text(szTailNumber));
    w.f64(InitPos.Latitude).f64(InitPos.Longitude).f64(InitPos.Altitude);
    w.f64(InitPos.Pitch).f64(InitPos.Bank).f64(InitPos.Heading).u32(InitPos.OnGround).u32(InitPos.Airspeed);
    w.u32(RequestID);
  });
}

HRESULT SimConnect_AIRemoveObject(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                  SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_submit(hSimConnect, qor::SimCall::AIRemoveObject,
                   [&](qor::SimFrameWriter& w) { w.u32(ObjectID).u32(RequestID); });
}

HRESULT SimConnect_AIReleaseControl(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                    SIMCONNECT_DATA_REQUEST_ID RequestID) {
  return lf_submit(hSimConnect, qor::SimCall::AIReleaseControl,
                   [&](qor::SimFrameWriter& w) { w.u32(ObjectID).u32(RequestID); });
}

HRESULT SimConnect_AISetAircraftFlightPlan(HANDLE hSimConnect, SIMCONNECT_OBJECT_ID ObjectID,
                                           const char* szFlightPlanPath, SIMCONNECT_DATA_REQUEST_ID RequestID) {
#ifdef _WIN32
  const platform::StandInPlanPath path = platform::standInPlanPath(lf_text(szFlightPlanPath));
#else
  const platform::StandInPlanPath path{lf_text(szFlightPlanPath)};
#endif
  return lf_submit(hSimConnect, qor::SimCall::AISetAircraftFlightPlan, [&](qor::SimFrameWriter& w) {
    w.u32(ObjectID).str(path.text).u32(RequestID).u32(path.unopened ? 1 : 0);
  });
}

HRESULT SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD* pdwError) {
  if (const auto forced = lf_forcedFailure(qor::SimCall::GetLastSentPacketID)) return *forced;
  if (pdwError == nullptr) return E_INVALIDARG;
  const auto link = lf_link(hSimConnect);
  if (!link || link->closed) return E_FAIL;
  *pdwError = link->lastSentId;
  return S_OK;
}

namespace qor::simconnect_test {

void failCall(SimCall call, unsigned nth, HRESULT result) {
  std::lock_guard lock(g_hookMutex);
  const std::uint64_t at = nth == 0 ? 0 : g_callCounts.at(static_cast<std::size_t>(call)) + nth;
  g_failRules.push_back(FailRule{call, at, result});
  g_hookArmed = true;
}

void setSendDeadline(std::chrono::milliseconds deadline) { g_sendDeadlineMs = deadline.count(); }

std::uint64_t dispatchCalls() { return g_dispatchCalls.load(); }

std::uint64_t recvCalls() { return g_recvCalls.load(); }

void reset() {
  std::lock_guard lock(g_hookMutex);
  g_hookArmed = false;
  g_failRules.clear();
  g_callCounts.fill(0);
  g_sendDeadlineMs = g_defaultSendDeadline.count();
  g_dispatchCalls = 0;
  g_recvCalls = 0;
}

}  // namespace qor::simconnect_test

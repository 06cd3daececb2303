// The stand-in's event loop: accepts links, cuts frames and lines, ticks simulator frames, sends answers.
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "control.h"
#include "platform/simconnect_wire.h"

namespace qor::simstand {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t g_maxPendingOut = 64u << 20;  // a client that stops reading is dropped
// This is 65,536 bytes, checked after the complete lines have been cut out, so it limits one
// unfinished line and not a batch of many short commands.
constexpr std::size_t g_maxControlLine = 64u << 10;
constexpr auto g_quitFlushTime = std::chrono::seconds(2);
// Out of descriptors the pending link stays readable: poll would wake at once, for ever.
constexpr auto g_acceptBackoff = std::chrono::milliseconds(100);

// On these errors the connection stays queued at the listener, so run() pauses accepting for a
// while. A different accept error merely ends the current round of accepts.
bool lf_outOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Opens a non-blocking listener on the loopback address. With port 0 the kernel picks a free port,
// so the number is read back from the socket into bound. The caller owns the returned descriptor.
int lf_listen(std::uint16_t port, std::uint16_t& bound) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error(fmt::format("socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    throw std::runtime_error(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(err)));
  }
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  bound = ntohs(at.sin_port);
  return fd;
}

// One accepted link. The in buffer keeps bytes that do not yet make a whole frame or line, and out
// from outOff onwards is still unsent. Setting dead only marks the link: run() closes and erases
// it in its clean-up pass, so the loops before that can walk the list undisturbed.
struct Conn {
  int fd = -1;
  bool control = false;
  ClientId client = 0;
  std::vector<std::byte> in;
  std::vector<std::byte> out;
  std::size_t outOff = 0;
  bool dead = false;
};

// Reads what is there; false when the peer closed or failed.
bool lf_readAll(Conn& c) {
  // Reads until the socket would block. An orderly close makes recv return 0 and the result false,
  // but what arrived before it stays in c.in for run() to handle.
  std::byte buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.in.insert(c.in.end(), buf, buf + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Sends what the socket takes now; false when the peer is gone.
bool lf_writeSome(Conn& c) {
  // A partial send only advances outOff, so the rest need not be moved. MSG_NOSIGNAL makes a
  // closed peer an error return instead of a SIGPIPE, whose default action ends the process.
  while (c.outOff < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.outOff, c.out.size() - c.outOff, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.outOff += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  // run() polls for POLLOUT while out is not empty, so a fully sent buffer must be cleared or the
  // writable socket would wake poll at once.
  c.out.clear();
  c.outOff = 0;
  return true;
}

// After the QUIT a simulator says nothing more to its clients.
std::vector<std::byte> lf_unlessQuit(bool quitSent, std::vector<std::byte>&& bytes) {
  // The loop's flag is still false in the round that collects the QUIT record, so that record
  // passes and only later output is thrown away.
  if (quitSent) bytes.clear();
  return std::move(bytes);
}

// Taking over the new buffer whole relies on outOff being 0 whenever out is empty, which
// lf_writeSome keeps true.
void lf_appendOut(Conn& c, std::vector<std::byte>&& bytes) {
  if (bytes.empty()) return;
  if (c.out.empty())
    c.out = std::move(bytes);
  else
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
}

}  // namespace

Server::Server(Scenario scenario, ServerOptions options)
    : world_(std::move(scenario), options.order), options_(options) {}

// The loop's thread uses these descriptors, so it is joined before they are closed.
Server::~Server() {
  stop();
  for (int fd : {simListener_, controlListener_, wakeFd_})
    if (fd >= 0) ::close(fd);
}

// The thread starts last, when all three descriptors are set. If an earlier step throws, those
// already opened stay in the members and the destructor closes them.
void Server::start() {
  simListener_ = lf_listen(options_.simPort, simPort_);
  controlListener_ = lf_listen(options_.controlPort, controlPort_);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) throw std::runtime_error(fmt::format("eventfd: {}", std::strerror(errno)));
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake, so the woken loop sees it. Calling this again, or before
// start(), does nothing harmful: wake() skips a missing descriptor and only a joinable thread is
// joined.
void Server::stop() {
  stopRequested_ = true;
  wake();
  if (thread_.joinable()) thread_.join();
}

void Server::wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

std::string Server::command(std::string_view line) {
  std::string reply;
  {
    // The lock ends before wake(), so the loop does not wake into a mutex still held here. The
    // wake lets the command's output leave without waiting for the next tick.
    std::lock_guard lock(worldMutex_);
    reply = gf_controlCommand(world_, line);
  }
  wake();
  return reply;
}

void Server::withWorld(const std::function<void(World&)>& f) {
  {
    std::lock_guard lock(worldMutex_);
    f(world_);
  }
  wake();
}

void Server::run() {
  std::list<Conn> conns;
  const double frameS = 1.0 / world_.scenario().frameRateHz;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameS));
  auto lastTick = Clock::now();
  auto nextTick = lastTick + period;
  bool quitting = false;
  auto quitDeadline = Clock::time_point::max();
  auto acceptAgain = Clock::time_point::min();

  while (!stopRequested_) {
    // Rebuilt each round because links come and go. The returned events are not looked at: every
    // socket is non-blocking and is simply tried.
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    const bool accepting = !quitting && Clock::now() >= acceptAgain;
    if (accepting) {
      fds.push_back({simListener_, POLLIN, 0});
      fds.push_back({controlListener_, POLLIN, 0});
    }
    for (const Conn& c : conns)
      fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
    const auto now = Clock::now();
    // During the accept pause the listeners are not polled, so the wait must also end when the
    // pause does.
    const auto wakeAt = quitting || accepting ? nextTick : std::min(nextTick, acceptAgain);
    // Rounded up, because 0.4 ms left would otherwise become a zero timeout and the loop would
    // spin until the tick is due.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
    ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)));
    // Reading resets the eventfd counter; left above zero it would make every later poll return at
    // once.
    std::uint64_t drained = 0;
    [[maybe_unused]] const auto n = ::read(wakeFd_, &drained, sizeof drained);

    {
      std::lock_guard lock(worldMutex_);
      if (accepting) {
        for (int listener : {simListener_, controlListener_}) {
          for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
              if (lf_outOfDescriptors(errno)) acceptAgain = Clock::now() + g_acceptBackoff;
              break;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Conn& c = conns.emplace_back();
            c.fd = fd;
            c.control = listener == controlListener_;
            if (!c.control) c.client = world_.connect();
          }
        }
      }
      // A simulator that vanished for its clients only: their links end, the listener stays.
      if (world_.takeDropRequest())
        for (Conn& c : conns)
          if (!c.control) c.dead = true;
      for (Conn& c : conns) {
        if (c.dead) continue;
        const bool alive = lf_readAll(c);
        if (c.control) {
          std::size_t start = 0;
          for (std::size_t i = 0; i < c.in.size(); ++i) {
            if (c.in[i] != std::byte{'\n'}) continue;
            const std::string_view line(reinterpret_cast<const char*>(c.in.data() + start), i - start);
            const std::string reply = gf_controlCommand(world_, line) + "\n";
            const auto* p = reinterpret_cast<const std::byte*>(reply.data());
            c.out.insert(c.out.end(), p, p + reply.size());
            start = i + 1;
          }
          c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(start));
          if (c.in.size() > g_maxControlLine) c.dead = true;
        } else {
          // Each frame starts with its own total size. With 100 bytes buffered and sizes 60 and
          // 80, the first frame is handled and the other 40 bytes wait for the rest.
          std::size_t off = 0;
          while (c.in.size() - off >= sizeof(std::uint32_t)) {
            std::uint32_t size = 0;
            std::memcpy(&size, c.in.data() + off, sizeof size);
            if (size < g_simFrameHeaderSize || size > g_simMaxFrameSize) {
              c.dead = true;  // the stream lost its frame boundaries
              break;
            }
            if (c.in.size() - off < size) break;
            world_.receive(c.client, std::span<const std::byte>(c.in.data() + off, size));
            off += size;
          }
          c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(off));
        }
        // Applied after the buffered input was handled, so the last calls of a peer that has just
        // hung up still count.
        if (!alive) c.dead = true;
      }
      const auto tickNow = Clock::now();
      if (tickNow >= nextTick) {
        // Given the measured time and not the nominal period, so a late tick does not make
        // simulator time lag.
        world_.advance(std::chrono::duration<double>(tickNow - lastTick).count());
        lastTick = tickNow;
        nextTick += period;
        if (nextTick < tickNow) nextTick = tickNow + period;  // fell behind: no burst of catch-up frames
      }
      for (Conn& c : conns) {
        if (!c.control) lf_appendOut(c, lf_unlessQuit(quitting, world_.takeOutput(c.client)));
        if (c.out.size() - c.outOff > g_maxPendingOut) c.dead = true;
      }
      if (world_.quitting() && !quitting) {
        quitting = true;
        quitDeadline = Clock::now() + g_quitFlushTime;
      }
      for (auto it = conns.begin(); it != conns.end();) {
        if (!it->dead && !it->out.empty() && !lf_writeSome(*it)) it->dead = true;
        if (it->dead) {
          if (!it->control) world_.disconnect(it->client);
          ::close(it->fd);
          it = conns.erase(it);
        } else {
          ++it;
        }
      }
      // Objects of a client that just vanished may concern the others at once.
      for (Conn& c : conns)
        if (!c.control) lf_appendOut(c, lf_unlessQuit(quitting, world_.takeOutput(c.client)));
    }
    if (quitting) {
      // Ended only once the clients hung up: a link cut under a client that has not yet read the QUIT
      // would fail its calls before it learns why.
      bool pending = false;
      for (const Conn& c : conns) pending = pending || !c.out.empty() || !c.control;
      if (!pending || Clock::now() >= quitDeadline) break;
    }
  }
  for (Conn& c : conns) ::close(c.fd);
  if (quitting) finished_ = true;
}

}  // namespace qor::simstand

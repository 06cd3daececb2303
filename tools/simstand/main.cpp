// simstand: the simulator stand-in program (serve a scenario, send a control command, draw a map).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "control.h"
#include "map.h"
#include "scenario.h"
#include "server.h"

namespace {

std::string lf_usage() {
  return "usage: simstand --scenario <file.json> [--port <n>] [--control-port <n>]\n"
         "                [--assigned-id with-creation|after-added|after-in-range|after-<n>s] [--reuse-object-ids]\n"
         "       simstand control [--control-port <n>] <command ...>\n"
         "       simstand map <dump.json> <out.png> [--radius-nm <nm>] [--size <px>] [--trail <csv>]...\n"
         "       simstand --help\n"
         "control commands:\n" +
         qor::simstand::gf_controlUsage();
}

int lf_badUsage() {
  fmt::print(stderr, "{}", lf_usage());
  return 2;
}

// Takes the whole text or nothing: "80a" fails because the parse stops before the end, and "70000"
// parses but is over the limit. 0 passes. On failure port keeps its value.
bool lf_port(std::string_view text, std::uint16_t& port) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// When a creation's assigned id is sent: with the creation, after the object's added event, after the first by-type
// answer that holds the object, or that many simulator seconds after the creation.
bool lf_assignedIdOrder(std::string_view text, qor::simstand::RecordOrder& order) {
  using qor::simstand::AssignedIdOrder;
  struct Named {
    std::string_view name;
    AssignedIdOrder order;
  };
  constexpr Named kNamed[] = {{"with-creation", AssignedIdOrder::WithCreation},
                              {"after-added", AssignedIdOrder::AfterAdded},
                              {"after-in-range", AssignedIdOrder::AfterInRange}};
  // The fixed names are tried before the delay form; order is written only once a text has been
  // accepted.
  for (const Named& n : kNamed) {
    if (text != n.name) continue;
    order.assignedId = n.order;
    return true;
  }
  // The shortest text to pass both tests is "after-s", seven characters, so the size() - 7 below
  // cannot wrap around.
  if (!text.starts_with("after-") || !text.ends_with("s")) return false;
  // "after-2.5s" has 10 characters, so this takes 3 from position 6: "2.5". For "after-s" it is
  // empty and from_chars reports an error.
  const std::string_view number = text.substr(6, text.size() - 7);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  // Written as !(seconds >= 0) so that NaN, which from_chars can read, is refused along with
  // negative numbers.
  if (ec != std::errc() || end != number.data() + number.size() || !(seconds >= 0)) return false;
  order.assignedId = AssignedIdOrder::AfterDelay;
  order.assignedDelaySimS = seconds;
  return true;
}

int lf_serve(const std::vector<std::string_view>& args) {
  std::string scenarioPath;
  qor::simstand::ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // An option that needs a value but stands last matches no branch below and ends in the usage
    // text.
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--scenario" && hasValue) {
      scenarioPath = args[++i];
    } else if (args[i] == "--port" && hasValue) {
      // The comma operator prints the message, drops the print's result and returns 2.
      if (!lf_port(args[++i], options.simPort)) return fmt::print(stderr, "simstand: bad port\n"), 2;
    } else if (args[i] == "--control-port" && hasValue) {
      if (!lf_port(args[++i], options.controlPort)) return fmt::print(stderr, "simstand: bad control port\n"), 2;
    } else if (args[i] == "--assigned-id" && hasValue) {
      if (!lf_assignedIdOrder(args[++i], options.order)) return fmt::print(stderr, "simstand: bad assigned-id order\n"), 2;
    } else if (args[i] == "--reuse-object-ids") {
      options.order.reuseObjectIds = true;
    } else {
      return lf_badUsage();
    }
  }
  if (scenarioPath.empty()) return lf_badUsage();
  // The server thread inherits the blocked signals; this thread takes them with sigtimedwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // A scenario that cannot be read or checked throws here, before any server exists; main prints
  // the reason and returns 1.
  qor::simstand::Server server(qor::simstand::gf_loadScenario(scenarioPath), options);
  server.start();
  fmt::print("simstand: simulator on 127.0.0.1:{}, control on 127.0.0.1:{}\n", server.simPort(),
             server.controlPort());
  // Into a pipe or file stdout is block buffered; without the flush a program waiting for this
  // line would not see it while the server runs.
  std::fflush(stdout);
  // 100 ms: the longest the loop sleeps before it looks at finished() and the deadline again.
  const timespec poll{0, 100'000'000};
  bool quitSent = false;
  // No deadline until a quit has been sent.
  auto quitDeadline = std::chrono::steady_clock::time_point::max();
  while (!server.finished() && std::chrono::steady_clock::now() < quitDeadline) {
    // sigtimedwait gives the signal's number, or -1 on a timeout. Later signals are consumed too
    // but neither repeat the quit nor extend the deadline.
    if (sigtimedwait(&stopSignals, nullptr, &poll) > 0 && !quitSent) {
      // Closing the simulator: clients hear QUIT before the links drop.
      server.command("quit");
      quitSent = true;
      // Waits at most about three seconds for the server to finish by itself; after that stop() is
      // called anyway.
      quitDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    }
  }
  server.stop();
  return 0;
}

// Joins all arguments except the port option with single spaces into one command line, so the
// option may stand before, between or after the command's words.
int lf_control(const std::vector<std::string_view>& args) {
  std::uint16_t port = 51501;
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--control-port" && i + 1 < args.size()) {
      if (!lf_port(args[++i], port)) return fmt::print(stderr, "simstand: bad control port\n"), 2;
      continue;
    }
    if (!line.empty()) line += ' ';
    line += args[i];
  }
  if (line.empty()) return lf_badUsage();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The fd test comes first so that connect is not tried on a failed socket.
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    fmt::print(stderr, "simstand: no stand-in on 127.0.0.1:{}\n", port);
    if (fd >= 0) ::close(fd);
    return 1;
  }
  line += '\n';
  // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a SIGPIPE
  // that would end the program.
  [[maybe_unused]] const auto sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[65536];
  // TCP may deliver the reply in pieces, and a dump can exceed the buffer, so reading goes on
  // until the line end, a close or an error.
  while (reply.find('\n') == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  fmt::print("{}", reply);
  // rfind with position 0 tests just the start of the reply. No reply at all counts as a failure
  // as well.
  return reply.rfind("error", 0) == 0 || reply.empty() ? 1 : 0;
}

int lf_map(const std::vector<std::string_view>& args) {
  std::vector<std::string> files;
  qor::simstand::MapOptions options;
  std::vector<qor::simstand::TrailLine> trails;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--trail" && i + 1 < args.size()) {
      // Trails are read during argument parsing, so an unreadable one throws before anything is
      // drawn.
      trails.push_back(qor::simstand::gf_readTrailCsv(std::string(args[++i])));
    } else if ((args[i] == "--radius-nm" || args[i] == "--size") && i + 1 < args.size()) {
      const std::string_view value = args[++i];
      double v = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || end != value.data() + value.size() || !(v > 0))
        return fmt::print(stderr, "simstand: bad number {}\n", value), 2;
      // i already stands on the value, so the option's name is one back.
      if (args[i - 1] == "--size")
        options.sizePx = static_cast<int>(v);
      else
        options.radiusNm = v;
    } else {
      // Anything not matched above counts as a file name, a mistyped option too; the count check
      // below then refuses it if there are not exactly two.
      files.emplace_back(args[i]);
    }
  }
  if (files.size() != 2) return lf_badUsage();
  std::ifstream in(files[0], std::ios::binary);
  if (!in) return fmt::print(stderr, "simstand: cannot read {}\n", files[0]), 1;
  qor::simstand::gf_drawMap(nlohmann::json::parse(in), files[1], options, trails);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      fmt::print("{}", lf_usage());
      return 0;
    }
    // The subcommand's name is cut off; the function sees just its own arguments.
    if (!args.empty() && args[0] == "map") return lf_map({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "control") return lf_control({args.begin() + 1, args.end()});
    return lf_serve(args);
  } catch (const std::exception& e) {
    fmt::print(stderr, "simstand: {}\n", e.what());
    return 1;
  }
}

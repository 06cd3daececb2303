// Test helpers: free loopback ports, feed files and log lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "platform/winsock.h"
#include "support/test_support.h"

namespace qor::test {

// A port of the type that was free on loopback a moment ago.
inline std::uint16_t freeLoopbackPort(int type) {
  const SOCKET s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  socklen_t length = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
  closesocket(s);
  return ntohs(a.sin_port);
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The log lines that contain the text.
inline std::vector<std::string> logLinesWith(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : lines(logText()))
    if (line.find(text) != std::string::npos) out.push_back(line);
  return out;
}

// Polls the condition every 5 ms up to the limit.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace qor::test

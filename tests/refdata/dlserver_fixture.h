// Test helper: the local download server as a child process on an ephemeral loopback port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/env_guard.h"
#include "support/test_support.h"

extern char** environ;

namespace qor::test {

struct ServedRequest {
  std::string path;  // below the prefix, e.g. "11/dbase.enc"
  std::string userAgent;
  int status = 0;
  std::string fault;
};

// tools/dlserver/dlserver.py serving a folder below "/downloads/"; stopped when the object goes.
class DlServer {
 public:
  explicit DlServer(std::filesystem::path root) : root_(std::move(root)) {
    namespace fs = std::filesystem;
    fs::create_directories(root_);
    work_ = root_.parent_path() / (root_.filename().string() + ".ctl");
    fs::create_directories(work_);
    const fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "dlserver" /
                            "dlserver.py";
    std::vector<std::string> args = {"python3",   script.string(),           "--root",   root_.string(),
                                     "--port-file", portFile().string(),     "--log",    logFile().string(),
                                     "--faults",  faultsFile().string(),     "--lifetime", "300"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("dlserver: python3 could not be started");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portFile());
      if (in >> port_ && port_ > 0) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("dlserver ended before it listened");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    throw std::runtime_error("dlserver did not report its port in time");
  }
  ~DlServer() { stop(); }
  DlServer(const DlServer&) = delete;
  DlServer& operator=(const DlServer&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/downloads/"; }
  std::string url(const std::string& relative) const { return base() + relative; }

  void serve(const std::string& relative, std::string_view bytes) const { writeFile(root_ / relative, bytes); }
  void remove(const std::string& relative) const { std::filesystem::remove(root_ / relative); }

  // A fault for one path below the prefix: "404", "500", "302", "html200", "cut", "stall", "unsized", or an object.
  void fault(const std::string& relative, const nlohmann::json& rule) {
    faults_[relative] = rule;
    writeFaults();
  }
  void clearFaults() {
    faults_ = nlohmann::json::object();
    writeFaults();
  }

  std::vector<ServedRequest> requests() const {
    std::vector<ServedRequest> out;
    std::ifstream in(logFile());
    std::string line;
    const std::string prefix = "/downloads/";
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      const auto record = nlohmann::json::parse(line);
      ServedRequest r;
      r.path = record.value("path", "");
      if (r.path.starts_with(prefix)) r.path.erase(0, prefix.size());
      r.userAgent = record["user_agent"].is_string() ? record["user_agent"].get<std::string>() : "";
      r.status = record.value("status", 0);
      r.fault = record["fault"].is_string() ? record["fault"].get<std::string>() : "";
      out.push_back(std::move(r));
    }
    return out;
  }
  int requestCount(const std::string& relative) const {
    int n = 0;
    for (const ServedRequest& r : requests()) n += r.path == relative ? 1 : 0;
    return n;
  }
  // The server records a request as it takes it, before it answers; a record once written stays.
  bool waitForRequest(const std::string& relative, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (requestCount(relative) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = 0;
  }

 private:
  std::filesystem::path portFile() const { return work_ / "port"; }
  std::filesystem::path logFile() const { return work_ / "requests.jsonl"; }
  std::filesystem::path faultsFile() const { return work_ / "faults.json"; }
  // Written whole and renamed, so the server never reads half a file.
  void writeFaults() const {
    const std::filesystem::path temporary = work_ / "faults.json.tmp";
    writeFile(temporary, faults_.dump());
    std::filesystem::rename(temporary, faultsFile());
  }

  std::filesystem::path root_;
  std::filesystem::path work_;
  pid_t pid_ = 0;
  int port_ = 0;
  nlohmann::json faults_ = nlohmann::json::object();
};

}  // namespace qor::test

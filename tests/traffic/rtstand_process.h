// Test helper: the RealTraffic stand-in as a child process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qor::test {

inline std::filesystem::path rtstandScript() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "rtstand" / "rtstand.py";
}

// rtstand with the arguments as a child process; its output goes to a file. Killed when the object goes.
class RtStand {
 public:
  explicit RtStand(const std::vector<std::string>& arguments, const std::filesystem::path& output = "rtstand.out") {
    std::vector<std::string> args = {"python3", rtstandScript().string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = std::filesystem::absolute(output).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("rtstand: python3 could not be started");
  }
  ~RtStand() { kill(); }
  RtStand(const RtStand&) = delete;
  RtStand& operator=(const RtStand&) = delete;

  // The exit code once it ended within the limit; -1 when it did not (it is then killed).
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill();
    return -1;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Runs rtstand to its end; the exit code.
inline int runRtStand(const std::vector<std::string>& arguments, const std::filesystem::path& output = "rtstand.out") {
  RtStand tool(arguments, output);
  return tool.wait();
}

}  // namespace qor::test

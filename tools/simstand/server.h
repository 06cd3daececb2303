// The simulator stand-in's sockets: SimConnect clients and the control channel, both on 127.0.0.1.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "scenario.h"
#include "world.h"

namespace qor::simstand {

struct ServerOptions {
  std::uint16_t simPort = 51500;      // 0: any free port (read it back with simPort())
  std::uint16_t controlPort = 51501;  // 0: any free port
  RecordOrder order;
};

class Server {
 public:
  Server(Scenario scenario, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds both ports (std::runtime_error when it cannot) and runs the loop on its own thread.
  void start();
  std::uint16_t simPort() const { return simPort_; }
  std::uint16_t controlPort() const { return controlPort_; }
  // Ends the loop at once, without QUIT records (as if the simulator vanished), and joins it.
  void stop();
  // The loop ended after a "quit" command.
  bool finished() const { return finished_; }
  // Runs a control command as the control channel would (any thread).
  std::string command(std::string_view line);
  // Reads or changes the world under the loop's lock (tests, benchmarks).
  void withWorld(const std::function<void(World&)>& f);

 private:
  void run();
  void wake();

  World world_;
  std::mutex worldMutex_;
  ServerOptions options_;
  int simListener_ = -1;
  int controlListener_ = -1;
  int wakeFd_ = -1;
  std::uint16_t simPort_ = 0;
  std::uint16_t controlPort_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace qor::simstand

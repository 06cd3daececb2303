// The stand-in's loop when accept fails for want of descriptors: it waits instead of spinning, then takes the link.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "harness.h"

namespace qor::test {
namespace {

double lf_processCpuS() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Lowers the soft descriptor limit and uses up every free descriptor below it; undone when it goes. Meanwhile the
// sanitizers' own checks, which open pipes, fail too: keep the test's work in the drought to plain calls.
class DescriptorDrought {
 public:
  explicit DescriptorDrought(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (rlim_t i = 0; i < limit; ++i) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers_.push_back(fd);
    }
  }
  ~DescriptorDrought() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Gives one descriptor back, for the next socket or accept.
  bool release() {
    if (fillers_.empty()) return false;
    ::close(fillers_.back());
    fillers_.pop_back();
    return true;
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

int lf_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class DescriptorTest : public SimStandTest {};

TEST_F(DescriptorTest, AcceptWithoutDescriptorsBacksOffAndTakesTheLinkWhenTheyAreBack) {
  auto scenario = gf_testScenario();
  scenario["frameRateHz"] = 5;  // the loop's own ticks cost next to nothing
  startServer(scenario);
  int link = -1;
  {
    DescriptorDrought drought(256);
    // The last free descriptor goes to our end of the link; the stand-in's end waits in the backlog.
    ASSERT_TRUE(drought.release());
    link = lf_connect(server->simPort());
    ASSERT_GE(link, 0);
    const double cpuBefore = lf_processCpuS();
    std::this_thread::sleep_for(500ms);
    const double cpuS = lf_processCpuS() - cpuBefore;
    EXPECT_LT(cpuS, 0.15) << "the loop spins while accept fails";
  }
  // Descriptors are back: the waiting link is taken.
  bool accepted = false;
  for (int i = 0; i < 100 && !accepted; ++i) {
    std::this_thread::sleep_for(20ms);
    accepted = dump()["clients"].size() == 1;
  }
  EXPECT_TRUE(accepted);
  ::close(link);
}

}  // namespace
}  // namespace qor::test

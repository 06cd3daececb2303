// Test helper: a full disk for the regular files this process writes, through the file-size limit.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace qor::test {

// A write that would grow a file beyond `bytes` fails with EFBIG instead of raising SIGXFSZ; the limit and the
// signal's handling are put back when the object goes. It holds for the whole process: keep the scope to the
// writes under test, and the log below the limit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) throw std::runtime_error("getrlimit failed");
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous_;
    limited.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) {
      ::signal(SIGXFSZ, previousHandler_);
      throw std::runtime_error("setrlimit failed");
    }
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

}  // namespace qor::test

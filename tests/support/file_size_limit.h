// Test helper: a full disk for the regular files this process writes, through the file-size limit.
#pragma once

#include <cstdint>

namespace qor::test {

// A write that would grow a file beyond `bytes` fails with EFBIG instead of raising SIGXFSZ; the limit and the
// signal's handling are put back when the object goes. It holds for the whole process: keep the scope to the
// writes under test, and the log below the limit. Windows has no such limit: there the constructor throws, so
// tests that need it skip on Windows.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  std::uint64_t previousSoft_ = 0;
  std::uint64_t previousHard_ = 0;
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace qor::test

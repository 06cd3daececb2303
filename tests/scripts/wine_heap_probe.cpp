// A GoogleTest program of the Windows tests for wine-run.sh's own checks of the heaps: the mode given as its
// argument writes into a freed block at one moment of the run, which the heap checks must fail.
//   clean        nowhere
//   in-test      inside the first of two tests
//   after-last   in the global environment's tear-down, after the last test
//   static-dtor  in a static object's destructor, after main has returned
#include <stdlib.h>

#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

namespace {

// GoogleTest leaves the mode, which is no flag of its own, to the runtime's copy of the arguments.
bool lf_mode(std::string_view mode) { return __argc > 1 && mode == __argv[1]; }

// Near the end of a block larger than the small allocations of the run, which reuse the start of a free block.
void lf_writeIntoFreedBlock() {
  constexpr std::size_t kSize = 4096;
  char* volatile block = new char[kSize];
  delete[] block;
  std::memset(block + kSize - 64, 0x41, 16);
}

class TearDownWrite final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (lf_mode("after-last")) lf_writeIntoFreedBlock();
  }
};
::testing::Environment* const g_tearDownWrite = ::testing::AddGlobalTestEnvironment(new TearDownWrite);

struct DestructorWrite {
  ~DestructorWrite() {
    if (lf_mode("static-dtor")) lf_writeIntoFreedBlock();
  }
} g_destructorWrite;

TEST(HeapProbe, WritesIntoAFreedBlock) {
  if (lf_mode("in-test")) lf_writeIntoFreedBlock();
}

TEST(HeapProbe, RunsAfterTheWrite) { SUCCEED(); }

}  // namespace

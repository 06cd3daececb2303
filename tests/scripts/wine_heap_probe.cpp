// A GoogleTest program of the Windows tests for wine-run.sh's own checks of the heaps: the mode given as its
// argument misuses a heap block at one moment of the run, which the heap checks must fail.
//   clean          nowhere
//   in-test        writes into a freed block inside the first of two tests
//   after-last     writes into a freed block in the global environment's tear-down, after the last test
//   static-dtor    writes into a freed block in a static object's destructor, after main has returned
//   double-free    frees a block twice inside the first test
//   double-delete  deletes an object twice inside the first test
//   overflow-free  writes one byte past a block's end inside the first test, then frees the block
//   overflow-realloc       the same, then reallocates the block to a larger size
//   overflow-realloc-zero  the same, then reallocates the block to a size of 0, which frees it
//   sound-realloc  reallocates from null, larger, smaller and to 0 a block it never misuses
#include <stdlib.h>

#include <cstdlib>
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

void lf_freeTwice() {
  void* volatile block = std::malloc(64);
  std::free(block);
  std::free(block);
}

struct Probe {
  int values[8];
};

void lf_deleteTwice() {
  Probe* volatile object = new Probe{};
  delete object;
  delete object;
}

// Into the block's tail, which the heap's tail check fills with its pattern.
void lf_overflowThenFree() {
  constexpr std::size_t kSize = 100;
  char* volatile block = new char[kSize];
  block[kSize] = 0x41;
  delete[] block;
}

void lf_overflowThenRealloc(std::size_t newSize) {
  constexpr std::size_t kSize = 100;
  char* volatile block = static_cast<char*>(std::malloc(kSize));
  block[kSize] = 0x41;
  std::free(std::realloc(block, newSize));
}
void lf_overflowThenReallocLarger() { lf_overflowThenRealloc(4096); }
void lf_overflowThenReallocToZero() { lf_overflowThenRealloc(0); }

// Whatever realloc returns for a size of 0 is freed.
void lf_reallocSoundBlock() {
  void* volatile block = std::realloc(nullptr, 64);
  block = std::realloc(block, 4096);
  block = std::realloc(block, 16);
  std::free(std::realloc(block, 0));
}

struct InTestFault {
  const char* mode;
  void (*misuse)();
};
constexpr InTestFault kInTestFaults[] = {
    {"in-test", lf_writeIntoFreedBlock},
    {"double-free", lf_freeTwice},
    {"double-delete", lf_deleteTwice},
    {"overflow-free", lf_overflowThenFree},
    {"overflow-realloc", lf_overflowThenReallocLarger},
    {"overflow-realloc-zero", lf_overflowThenReallocToZero},
    {"sound-realloc", lf_reallocSoundBlock},
};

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

TEST(HeapProbe, MisusesABlock) {
  for (const InTestFault& fault : kInTestFaults)
    if (lf_mode(fault.mode)) fault.misuse();
}

TEST(HeapProbe, RunsAfterTheMisuse) { SUCCEED(); }

}  // namespace

// The main of every Windows test program: wine's heap checks find a write into a freed block only when the heaps
// are validated, so they are after each test and once more as the very last step of the process.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

// scripts/wine-run.sh --gtest counts a run only when this is the last line of its output.
constexpr char kHeapsValidatedAtExit[] = "[ HEAPS OK ] every heap validated at exit";

void lf_validateAtExit() {
  const std::string fault = qor::test::heapFault();
  if (fault.empty()) {
    std::printf("%s\n", kHeapsValidatedAtExit);
    std::fflush(stdout);
    return;
  }
  std::printf("heap check failed at exit: HeapValidate failed on %s\n", fault.c_str());
  std::fflush(stdout);
  std::_Exit(3);
}

// Registered before any static object is made, so that it runs after their destructors: the C runtime calls its
// exit handlers, which hold those destructors too, last registered first.
__attribute__((constructor(101))) void lf_registerExitValidation() { std::atexit(lf_validateAtExit); }

// A heap once found broken stays broken: only the test after which it showed is failed for it.
class HeapValidation final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (reported_) return;
    const std::string fault = qor::test::heapFault();
    if (fault.empty()) return;
    reported_ = true;
    ADD_FAILURE() << "heap check failed after " << test.test_suite_name() << "." << test.name()
                  << ": HeapValidate failed on " << fault;
  }

 private:
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // After GoogleTest's printer, whose end of a test comes after this listener's, so the failure counts for it.
  ::testing::UnitTest::GetInstance()->listeners().Append(new HeapValidation);
  return RUN_ALL_TESTS();
}

// Shared test fixtures: a fresh working folder per test and small file helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/textfile.h"

namespace qor::test {

// The Windows build, where a test that holds on one platform only skips with its reason.
constexpr bool onWindows() { return TARVELON_TEST_ON_WINDOWS != 0; }

// Sets a variable of this process's environment; a null value clears it.
void setEnv(const char* name, const char* value);
// This process's id, for names no other test process uses.
unsigned long processId();
// Dispatches the calling thread's window messages until none waits.
void pumpWindowMessages();
// Running under wine, whose server shuts a socket down before it closes it: an abortive close sends an end
// of the connection just before its reset.
bool underWine();
// The states of this system's IPv4 TCP connections and listeners whose local end is the port, read from the
// system's own table and named as on Linux ("ESTABLISHED", "TIME_WAIT", "LISTEN" ...). Under wine the
// Windows table is the host's.
std::vector<std::string> tcpStatesAtLocalPort(std::uint16_t port);
// CPU time the calling thread has used so far.
std::chrono::nanoseconds threadCpuTime();
// Empty when every heap of the process checks out; otherwise which one failed. Only Windows checks.
std::string heapFault();

// Calls wait(0) .. wait(count - 1) on this thread; wait tells whether its wait lasted as long as it should.
struct WaitCost {
  std::chrono::nanoseconds wall{};
  std::chrono::nanoseconds cpu{};  // of this thread
  int shortWaits = 0;
};
WaitCost measureWaits(int count, const std::function<bool(int)>& wait);

// Starts this test program again as a child with args (argv[0] first) and env: stdout to /dev/null, stderr into
// errors, in workingDir when it is not empty. -1 when it could not be started.
int spawnSelf(std::vector<std::string> args, std::vector<std::string> env, const std::filesystem::path& errors,
              const std::filesystem::path& workingDir = {});

// A new empty folder for one test, made the working folder while the test runs.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// Makes link a link to the folder target: a symbolic link, on Windows a junction where that is refused. False,
// with the system's reason in why, when neither can be made here.
bool makeFolderLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why);

// As makeFolderLink; under wine, which makes neither, a symbolic link of the Unix side, which wine shows as a
// folder that leads elsewhere (a reparse point to GetFileAttributesW, a plain folder in its listings). For tests of
// what holds for any route to a folder, not of how a link is listed.
bool makeFolderLinkOrUnixSide(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why);

// Makes the folder parent/"bad" plus a character that is no Unicode text: an unpaired surrogate on Windows (NTFS
// takes it; wine does not), the byte 0xFF here. False, with the system's reason in why, when it cannot be made.
bool makeFolderNotText(const std::filesystem::path& parent, std::filesystem::path& folder, std::string& why);

// Makes link a symbolic link to the file target. False, with the system's reason in why, when none can be made
// here.
bool makeFileLink(const std::filesystem::path& link, const std::filesystem::path& target, std::string& why);

// Holds the file open as a virus scanner or an indexer does until release or the end of the object: others may
// read and write it, not delete or rename it; or, as a sync client does, read and rename it but not write it. On
// POSIX systems an open file never stops a rename or a write.
class HeldFile {
 public:
  enum class Sharing { ReadWrite, ReadDelete };
  explicit HeldFile(const std::filesystem::path& path, Sharing sharing = Sharing::ReadWrite);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const;
  void release();

 private:
  void* handle_ = nullptr;
};

// The system's handle under the stream: the descriptor on POSIX systems, the HANDLE on Windows.
std::intptr_t systemHandleOf(std::FILE* file);

// Records every flush to the disk while it lives: how many bytes were written into the flushed file, the handle
// the flush went through, and the bytes of the file it is to replace (its name without the last extension:
// "x.xml" for "x.xml.tmp") at that moment.
class FlushRecorder {
 public:
  struct Flush {
    std::filesystem::path path;
    long flushedBytes = 0;
    std::string replaced;
    std::intptr_t handle = -1;
  };
  FlushRecorder();
  ~FlushRecorder();
  FlushRecorder(const FlushRecorder&) = delete;
  FlushRecorder& operator=(const FlushRecorder&) = delete;
  const std::vector<Flush>& flushes() const;
};

// Lets the observer watch every save's temporary while it lives (gf_setSaveObserver).
class SaveWatch {
 public:
  explicit SaveWatch(SaveObserver observer) { gf_setSaveObserver(std::move(observer)); }
  ~SaveWatch() { gf_setSaveObserver({}); }
  SaveWatch(const SaveWatch&) = delete;
  SaveWatch& operator=(const SaveWatch&) = delete;
};

std::filesystem::path makeTempDir();
// A path below base, absolute, of at least that many characters: folders of 39 characters each, not made here.
std::filesystem::path deepPath(const std::filesystem::path& base, std::size_t characters);
void writeFile(const std::filesystem::path& path, std::string_view bytes);
std::string readFile(const std::filesystem::path& path);
// The log is global to the process: tests that read it open a fresh one in their folder.
std::string logText();

}  // namespace qor::test

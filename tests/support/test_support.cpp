// Shared test fixtures.
#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/log.h"
#include "platform/file_replace.h"
#include "platform/folder_entries.h"

namespace qor::test {

// Measures waits, makes and removes each test's working folder, reads and writes whole files, and
// records flushes. TempDirTest moves the process into a new folder and back, so relative names
// such as the log's depend on it. Flushes land in one list for the whole process, filled through
// an observer that is set only while a FlushRecorder lives.
WaitCost measureWaits(int count, const std::function<bool(int)>& wait) {
  WaitCost cost;
  const auto cpuStart = threadCpuTime();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (!wait(i)) ++cost.shortWaits;
  }
  cost.wall = std::chrono::steady_clock::now() - wallStart;
  cost.cpu = threadCpuTime() - cpuStart;
  return cost;
}

// Process id and clock keep parallel test programs apart; the counter separates two calls that see
// the same clock value.
std::filesystem::path makeTempDir() {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TARVELON_TEST_TMP");
  std::filesystem::path root = base != nullptr ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::filesystem::path dir =
      root / ("t" + std::to_string(processId()) + "_" + std::to_string(stamp) + "_" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

// Each level adds 40 characters, separator included: from a base of 20, asking for 100 takes two
// levels.
std::filesystem::path deepPath(const std::filesystem::path& base, std::size_t characters) {
  std::filesystem::path path = std::filesystem::absolute(base);
  for (int level = 0; path.native().size() < characters; ++level)
    path /= std::string(38, static_cast<char>('a' + level % 26)) + std::to_string(level % 10);
  return path;
}

void TempDirTest::SetUp() {
  previous_ = std::filesystem::current_path();
  dir_ = makeTempDir();
  std::filesystem::current_path(dir_);
}

void TempDirTest::TearDown() {
  // The log is closed and the folder left before removal, because Windows does not delete a folder
  // that is some process's working folder.
  gf_closeLog();
  std::filesystem::current_path(previous_);
  // Deeper trees than the standard library lists right on every system.
  std::error_code ec;
  platform::removeTree(dir_, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {
std::vector<FlushRecorder::Flush> g_flushes;

// The flushed file is still open: Windows lets no other handle read it.
void lf_recordFlush(std::FILE* file, const std::filesystem::path& path, std::intptr_t flushedHandle) {
  std::filesystem::path replaced = path;
  replaced.replace_extension();
  // A file that does not exist yet is recorded as empty text, since readFile returns that for one
  // it cannot open.
  g_flushes.push_back({path, std::ftell(file), readFile(replaced), flushedHandle});
}
}  // namespace

FlushRecorder::FlushRecorder() {
  g_flushes.clear();
  platform::setFlushObserver(&lf_recordFlush);
}
FlushRecorder::~FlushRecorder() { platform::setFlushObserver(nullptr); }
const std::vector<FlushRecorder::Flush>& FlushRecorder::flushes() const { return g_flushes; }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string logText() {
  // Lines still buffered would be missing from the file, so an open log is flushed before it is
  // read.
  LogBlock block;
  if (block.isOpen()) block.flush();
  return readFile("Log.txt");
}

}  // namespace qor::test

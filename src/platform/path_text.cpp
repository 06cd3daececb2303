// Paths handed to the simulator's narrow-string calls as their UTF-8 bytes, paths from the environment as its bytes;
// paths here have no length limit.
#include "platform/path_text.h"

#include <atomic>
#include <cstdlib>

#include "platform/text_codec.h"

namespace platform {

namespace {

constexpr std::size_t kSystemLimit = static_cast<std::size_t>(-1);
std::atomic<std::size_t> g_limitForTests{kSystemLimit};

}  // namespace

std::optional<std::string> simulatorPathText(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t length = codec::utf8SequenceLength(bytes, pos);
    // A NUL would cut the text short of the file.
    if (length == 0 || bytes[pos] == '\0') return std::nullopt;
    pos += length;
  }
  return bytes;
}

std::string_view simulatorPathRefusal() { return "its name is not UTF-8 text"; }

std::filesystem::path environmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

std::size_t pathLengthLimit() {
  const std::size_t faked = g_limitForTests.load();
  return faked != kSystemLimit ? faked : 0;
}

void setPathLengthLimitForTests(std::optional<std::size_t> limit) { g_limitForTests.store(limit.value_or(kSystemLimit)); }

}  // namespace platform

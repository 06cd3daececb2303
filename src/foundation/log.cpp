// Log.txt and the file-generation helpers.
#include "foundation/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/timeutil.h"
#include "foundation/util.h"
#include "platform/error_text.h"
#include "platform/file_copy.h"
#include "platform/text_codec.h"
#include "shell/run_state.h"

namespace qor {

namespace {

constexpr std::string_view kLogName = "Log.txt";
constexpr std::string_view kWarningPrefix = "==> ";
constexpr std::string_view kIndent = "          ";

// Never destroyed, so a thread that logs during process exit finds a closed log, not a dead object.
struct LogState {
  std::mutex mutex;
  std::ofstream file;
};

LogState& lf_state() {
  static LogState* const state = new LogState();
  return *state;
}

// Flushes and closes the log when the process ends normally.
struct LogCloser {
  ~LogCloser() { gf_closeLog(); }
};
const LogCloser g_logCloser;

bool lf_isControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The bytes of the control character at pos: 1 for a C0 control or DEL, 2 for a C1 control (U+0080..U+009F,
// C2 80..C2 9F in UTF-8), which a terminal obeys as well; 0 for anything else.
std::size_t lf_controlLength(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lf_isControlByte(lead)) return 1;
  if (lead != 0xC2 || pos + 1 >= text.size()) return 0;
  const auto next = static_cast<unsigned char>(text[pos + 1]);
  return next >= 0x80 && next < 0xA0 ? 2 : 0;
}

void lf_appendHexEscape(std::string& out, unsigned char byte) {
  constexpr std::string_view kHexDigits = "0123456789ABCDEF";
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Callers put line feeds in for blank lines, and a tab acts on nothing; any other control character would act on
// a terminal showing the log or cut the line for a reader of the file.
bool lf_isEscapedInLine(char c) { return lf_isControlByte(static_cast<unsigned char>(c)) && c != '\n' && c != '\t'; }

// Caller holds the mutex.
void lf_write(LogState& state, std::string_view prefix, std::string_view text, bool flush) {
  if (!state.file.is_open()) return;
  state.file.write(prefix.data(), static_cast<std::streamsize>(prefix.size()));
  if (gf_isAscii(text) && std::ranges::none_of(text, lf_isEscapedInLine)) {
    state.file.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    const std::string valid = gf_sanitizeUtf8(text);
    std::string clean;
    for (std::size_t pos = 0; pos < valid.size();) {
      const std::size_t control = valid[pos] == '\n' || valid[pos] == '\t' ? 0 : lf_controlLength(valid, pos);
      if (control == 0) {
        clean += valid[pos++];
        continue;
      }
      for (const char c : std::string_view(valid).substr(pos, control))
        lf_appendHexEscape(clean, static_cast<unsigned char>(c));
      pos += control;
    }
    state.file.write(clean.data(), static_cast<std::streamsize>(clean.size()));
  }
  state.file.put('\n');
  if (flush) state.file.flush();
}

void lf_writeLocked(std::string_view prefix, std::string_view text, bool flush) {
  LogState& state = lf_state();
  std::lock_guard lock(state.mutex);
  lf_write(state, prefix, text, flush);
}

std::filesystem::path lf_generationName(const std::string& text, std::size_t dot, int generation) {
  std::string digits;
  for (int i = 0; i < generation; ++i) digits += g_textGenerationDigit;
  return gf_utf8ToPath(text.substr(0, dot) + digits + text.substr(dot));
}

// A missing source counts as done; an error is a warning and a failed step.
bool lf_copyStep(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(from, ec);
  if (ec) {
    gf_logWarning(fmt::format("exists({}): {}", gf_pathToUtf8(from), gf_errorText(ec)));
    return false;
  }
  if (!exists) return true;
  platform::copyFileOver(from, to, ec);
  if (ec) {
    gf_logWarning(fmt::format("copy {} -> {} failed: {}", gf_pathToUtf8(from), gf_pathToUtf8(to), gf_errorText(ec)));
    return false;
  }
  return true;
}

// The generation mark goes before the last '.' of the whole path; without one there is nowhere to put it.
std::size_t lf_lastDot(const std::string& text, std::string_view caller) {
  const auto dot = text.rfind('.');
  if (dot == std::string::npos) gf_logWarning(fmt::format("{}: no dot in filename: {}", caller, text));
  return dot;
}

}  // namespace

std::string gf_errorText(const std::error_code& ec) { return platform::errorMessage(ec); }

std::string gf_errorText(const std::exception& e) {
  const std::string_view text = e.what();
  const auto* system = dynamic_cast<const std::system_error*>(&e);
  // A system error's what() holds the runtime's message of its code: that part is taken from the system, the rest (a
  // path in UTF-8, the operation) as the runtime wrote it.
  const std::string runtime = system != nullptr ? system->code().message() : std::string();
  const std::size_t at = runtime.empty() ? std::string_view::npos : text.find(runtime);
  if (at == std::string_view::npos) return platform::runtimeTextToUtf8(text);
  return platform::runtimeTextToUtf8(text.substr(0, at)) + platform::errorMessage(system->code()) +
         platform::runtimeTextToUtf8(text.substr(at + runtime.size()));
}

std::string gf_sanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t len = codec::utf8SequenceLength(text, pos);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

bool gf_holdsControl(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size(); ++pos)
    if (lf_controlLength(text, pos) != 0) return true;
  return false;
}

std::string_view gf_utf8Head(std::string_view text, std::size_t maxChars) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < maxChars && pos < text.size(); ++chars)
    pos += std::max<std::size_t>(codec::utf8SequenceLength(text, pos), 1);
  return text.substr(0, pos);
}

std::string gf_logQuote(std::string_view text, std::size_t maxChars) {
  std::string out;
  out.reserve(std::min(text.size(), maxChars));
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < maxChars && pos < text.size(); ++chars) {
    const std::size_t len = codec::utf8SequenceLength(text, pos);
    const std::string_view ch = text.substr(pos, std::max<std::size_t>(len, 1));
    pos += ch.size();
    if (ch == "\\") {
      out += "\\\\";
    } else if (len == 0 || lf_controlLength(ch, 0) == ch.size()) {
      for (const char c : ch) lf_appendHexEscape(out, static_cast<unsigned char>(c));
    } else {
      out += ch;
    }
  }
  return out;
}

void LogLimit::closeEndedPeriod(std::chrono::steady_clock::time_point now) {
  // A clock set back (only a test's can be) ends the period too.
  if (!open_ || (now >= start_ && now - start_ < period_)) return;
  due_ += held_;
  held_ = 0;
  open_ = false;
}

bool LogLimit::admit() {
  const SteadyTime now = gf_steadyNow();
  closeEndedPeriod(now);
  if (!open_) {
    open_ = true;
    start_ = now;
    lines_ = 0;
  }
  if (lines_ < linesPerPeriod_) {
    ++lines_;
    return true;
  }
  ++held_;
  return false;
}

std::uint64_t LogLimit::takeHeld(bool currentToo) {
  closeEndedPeriod(gf_steadyNow());
  std::uint64_t held = std::exchange(due_, 0);
  if (currentToo) held += std::exchange(held_, 0);
  return held;
}

void gf_openLog() {
  gf_closeLog();
  gf_saveUpto3GenerationsOf(gf_utf8ToPath(kLogName));
  {
    LogState& state = lf_state();
    std::lock_guard lock(state.mutex);
    state.file.open(gf_utf8ToPath(kLogName), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!state.file.is_open()) throw std::runtime_error(fmt::format("Failed to write file {}", kLogName));
  }
  gf_logLine(fmt::format("{} (utc) {} version {} for {}", gf_utcTimeText(gf_systemNow()), "Tarvelon",
                         g_programVersion, "MSFS 2020/2024"));
}

void gf_closeLog() {
  LogState& state = lf_state();
  std::lock_guard lock(state.mutex);
  if (state.file.is_open()) {
    state.file.flush();
    state.file.close();
  }
  state.file.clear();
}

bool gf_logIsOpen() {
  LogState& state = lf_state();
  std::lock_guard lock(state.mutex);
  return state.file.is_open();
}

void gf_logLine(std::string_view text) { lf_writeLocked({}, text, false); }
void gf_logWarning(std::string_view text) { lf_writeLocked(kWarningPrefix, text, true); }
void gf_logIndented(std::string_view text) { lf_writeLocked(kIndent, text, false); }

void gf_logLineFlush(std::string_view text) {
  LogState& state = lf_state();
  std::lock_guard lock(state.mutex);
  lf_write(state, {}, text, true);
}

void gf_flushLog() {
  LogState& state = lf_state();
  std::lock_guard lock(state.mutex);
  if (state.file.is_open()) state.file.flush();
}

void gf_logUnlessStopping(const std::string& text) {
  if (g_stopRequested.load() || g_windowClosed.load()) return;
  gf_logLine(text);
}

LogBlock::LogBlock() : lock_(lf_state().mutex) {}
LogBlock::~LogBlock() = default;
bool LogBlock::isOpen() const { return lf_state().file.is_open(); }
void LogBlock::line(std::string_view text) { lf_write(lf_state(), {}, text, false); }
void LogBlock::flush() {
  if (isOpen()) lf_state().file.flush();
}

bool gf_saveUpto3GenerationsOf(const std::filesystem::path& path) {
  const std::string text = gf_pathToUtf8(path);
  const auto dot = lf_lastDot(text, "gf_saveUpto3GenerationsOf");
  if (dot == std::string::npos) return false;
  bool ok = lf_copyStep(lf_generationName(text, dot, 2), lf_generationName(text, dot, 3));
  ok = lf_copyStep(lf_generationName(text, dot, 1), lf_generationName(text, dot, 2)) && ok;
  ok = lf_copyStep(path, lf_generationName(text, dot, 1)) && ok;
  return ok;
}

bool gf_save1GenerationOf(const std::filesystem::path& path) {
  const std::string text = gf_pathToUtf8(path);
  const auto dot = lf_lastDot(text, "gf_save1GenerationOf");
  if (dot == std::string::npos) return false;
  return lf_copyStep(path, lf_generationName(text, dot, 1));
}

}  // namespace qor

// Shared value types and small text helpers.
#include "foundation/util.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "shell/run_state.h"

namespace qor {

// Turns version texts into numbers, trims and splits comma lists, and formats banners, counts,
// percentages and socket errors for display. A version text meets a strict digit scanner first and
// a JSON parser only when its shape does not match; failures on either route are thrown and end
// inside the constructor as a log line and 0.0.0. The list helpers share one trimming rule, and
// sorted splitting builds on plain splitting. The error factory gives every FixedCode length in
// the header the same message.
std::invalid_argument gf_makeFixedCodeError() {
  return std::invalid_argument("FixedCode: invalid string (length/charset)");
}

namespace {

constexpr std::size_t kMaxVersionDigits = 10;  // 2147483647

bool lf_isDigit(char c) { return c >= '0' && c <= '9'; }

// Three dot-separated digit runs filling the whole text, scanned without backtracking: a recursive
// matcher runs out of stack on a long enough run. Empty when the text has another shape.
std::optional<std::array<std::string_view, 3>> lf_versionGroups(std::string_view text) {
  // These are views into the caller's text, so that text must outlive the result.
  std::array<std::string_view, 3> groups;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) {
      // "1.2" stops here: the text ends where the second dot is due.
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < text.size() && lf_isDigit(text[pos])) ++pos;
    // An empty run, as in "1..2", is refused, so every returned group holds at least one digit.
    if (pos == start) return std::nullopt;
    groups[i] = text.substr(start, pos - start);
  }
  if (pos != text.size()) return std::nullopt;
  return groups;
}

// Needs at least one digit, or size() - 1 would wrap; lf_versionGroups ensures that. "007" drops
// two characters and gives 7; for "000" the search finds nothing, the minimum picks 2, and "0"
// remains.
std::int32_t lf_versionNumber(std::string_view digits) {
  // Leading zeros add nothing (the last digit stays); more digits than the largest value has cannot fit.
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > kMaxVersionDigits) throw std::runtime_error("parse error in version string");
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Ten digits can still be too large: 2147483648 passes the length check and is caught here by
  // from_chars.
  if (ec != std::errc() || end != digits.data() + digits.size())
    throw std::runtime_error("parse error in version string");
  return value;
}

// A missing member, or one that is not an integer (a string, or 11.0), counts as 0, while an
// integer outside the 32-bit range throws and so voids the whole version.
std::int32_t lf_versionMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return 0;
  // Non-negative numbers are stored unsigned; read as signed, those above INT64_MAX would wrap negative.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT32_MAX)) throw std::runtime_error("parse error in version string");
    return static_cast<std::int32_t>(value);
  }
  const auto value = it->get<std::int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) throw std::runtime_error("parse error in version string");
  return static_cast<std::int32_t>(value);
}

}  // namespace

// The members are filled one after the other, so "1.2.99999999999" has already set major and minor
// when patch throws; the handler therefore resets the whole object before logging.
VersionData::VersionData(const std::string& text) {
  try {
    if (const auto groups = lf_versionGroups(text)) {
      major = lf_versionNumber((*groups)[0]);
      minor = lf_versionNumber((*groups)[1]);
      patch = lf_versionNumber((*groups)[2]);
      return;
    }
    // The lambda takes unsigned char because std::isspace is undefined for negative char values.
    const auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    const auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); });
    if (first != text.end() && *first == '{') {
      // last.base() points just past the last non-blank character. Malformed JSON throws here and
      // lands in the handler below.
      const auto json = nlohmann::json::parse(first, last.base());
      if (json.is_object()) {
        major = lf_versionMember(json, "major");
        minor = lf_versionMember(json, "minor");
        patch = lf_versionMember(json, "patch");
        return;
      }
    }
    // Reached by empty or blank text and by near misses such as "1.2" or "v1.2.3".
    throw std::runtime_error("invalid version format");
  } catch (const std::exception& e) {
    *this = VersionData();
    gf_logLine(fmt::format("{} exception: {}", "VersionData", gf_errorText(e)));
  }
}

std::string VersionData::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

namespace {
// Code 99 shows the message alone; any other code goes in front, so 5 with "text" gives "5: text".
std::string lf_userErrorText(int code, const std::string& message) {
  return code == 99 ? message : fmt::format("{}: {}", code, message);
}
}  // namespace

UserErrorException::UserErrorException(int code, const std::string& message)
    : std::runtime_error(lf_userErrorText(code, message)) {}

bool gf_isAscii(std::string_view text) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass the
  // test.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string gf_trim(std::string_view text) {
  const auto first = text.find_first_not_of(g_trimCharacters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(g_trimCharacters);
  return std::string(text.substr(first, last - first + 1));
}

// Trims around each comma but keeps blanks inside a piece and keeps empty pieces: " a , b c,, "
// becomes "a,b c,,".
void gf_trimListInPlace(std::string& text) {
  if (text.find_first_of(g_trimCharacters) == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    result += gf_trim(std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    result += ',';
    start = comma + 1;
  }
  text = std::move(result);
}

// Empty text gives no pieces, but otherwise there is one piece more than there are commas: "a,,b,"
// gives "a", "", "b", "".
std::vector<std::string> gf_splitComma(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    const auto comma = text.find(',', start);
    pieces.push_back(gf_trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pieces;
}

std::list<std::string> gf_splitCommaSorted(std::string_view text) {
  const auto pieces = gf_splitComma(text);
  std::list<std::string> sorted(pieces.begin(), pieces.end());
  sorted.sort();
  // unique() drops only neighbouring duplicates, so it depends on the sort before it.
  sorted.unique();
  return sorted;
}

// Only text is folded to upper case, and only a-z; a lower-case letter in upperRef can never
// match.
bool gf_upperEquals(std::string_view upperRef, std::string_view text) {
  if (upperRef.size() != text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (lf_toUpperChar(text[i]) != upperRef[i]) return false;
  return true;
}

// The widths count stars and the two blanks, not the title. Widths 5 and 4 make 9, rounded up to
// 10; the title "AB" then gets 4 stars and a blank on each side, 12 characters in all.
std::string gf_bannerLine(std::uint64_t widthA, std::uint64_t widthB, bool leadingNewline, bool trailingNewline,
                          std::string_view title) {
  std::string line = leadingNewline ? "\n" : "";
  std::uint64_t total = widthA + widthB;
  if (total % 2 == 1) ++total;
  if (title.empty()) {
    line.append(total, '*');
  } else if (total > title.size() + 2) {
    // The total is even and at least 4 here, so half - 1 cannot wrap below zero.
    const std::uint64_t half = total / 2;
    line.append(half - 1, '*');
    line += ' ';
    line += title;
    line += ' ';
    line.append(half - 1, '*');
  } else {
    line += title;
  }
  if (trailingNewline) line += "\n";
  return line;
}

// Zero takes the "s", while 1 and all negative numbers do not.
std::string gf_pluralS(std::int64_t n) { return (n == 1 || n < 0) ? std::string() : std::string("s"); }
std::string gf_pluralS(std::int32_t n) { return gf_pluralS(static_cast<std::int64_t>(n)); }
std::string gf_pluralS(std::uint64_t n) { return n == 1 ? std::string() : std::string("s"); }

std::int32_t gf_percentage(std::int64_t part, std::int64_t whole) {
  if (whole < 1) return 0;
  // Multiplying as double avoids integer overflow for large parts. Halves round away from zero: 1
  // of 8 is 12.5 and gives 13. A part above the whole gives more than 100.
  const double value = std::round(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
  // Beyond the 32-bit range the result saturates rather than wrapping.
  return static_cast<std::int32_t>(std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

std::string gf_numberText(float value) {
  // The test looks at the exact value, not the rounded one: 2 prints as "2", but 2.04 as "2.0".
  return value == std::trunc(value) ? fmt::format("{:.0f}", value) : fmt::format("{:.1f}", value);
}

namespace {
struct WinsockText {
  int code;
  std::string_view text;
};
// The size must match the number of rows: a larger one would add rows with code 0 and empty text,
// which a lookup of 0 would then find.
constexpr std::array<WinsockText, 49> kWinsockTexts = {{
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open sockets"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Messenger too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net connection reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send numLines socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network system is unavailable"},
    {10092, "Winsock version out of range"},
    {10093, "WSAStartup not yet called"},
    {10101, "Graceful shutdown in progress"},
    {11001, "Host not found"},
    {11004, "No host data of that type was found"},
}};
}  // namespace

// The search is linear, so rows may stand in any order. The number always leads the text: 10061
// gives "10061 Connection refused".
std::string gf_winsockErrorText(int code) {
  const auto it = std::find_if(kWinsockTexts.begin(), kWinsockTexts.end(),
                               [code](const WinsockText& t) { return t.code == code; });
  return fmt::format("{} {}", code, it != kWinsockTexts.end() ? it->text : "Unknown errror code");
}

// The flag is read on each call and picks decimal or bare lower-case hex: 255 gives "255" or "ff".
std::string gf_objectIdText(std::uint32_t objectId) {
  return g_isMsfs2020.load() ? fmt::format("{}", objectId) : fmt::format("{:x}", objectId);
}

}  // namespace qor

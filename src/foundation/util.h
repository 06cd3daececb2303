// Small shared value types and text helpers: codes, versions, the user-facing error, plural and number texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace qor {

// A geographic position in degrees, north and east positive.
struct LatLon {
  double lat = 0.0;
  double lon = 0.0;
  bool operator==(const LatLon&) const = default;
};

std::invalid_argument gf_makeFixedCodeError();

// A code of exactly N characters A-Z or 0-9, stored without terminator; all zero bytes = none.
template <std::size_t N>
class FixedCode {
 public:
  constexpr FixedCode() = default;

  // Throws std::invalid_argument unless the text has exactly N characters of a-z, A-Z, 0-9.
  explicit FixedCode(std::string_view text) {
    if (text.size() != N) throw gf_makeFixedCodeError();
    for (std::size_t i = 0; i < N; ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) throw gf_makeFixedCodeError();
      chars_[i] = c;
    }
  }

  constexpr bool empty() const { return chars_[0] == '\0'; }
  // N blanks for an empty code.
  std::string text() const { return empty() ? std::string(N, ' ') : std::string(chars_.data(), N); }
  constexpr const std::array<char, N>& chars() const { return chars_; }

  // FNV-1a 64-bit over the text form.
  std::uint64_t hash() const {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < N; ++i) {
      h ^= static_cast<unsigned char>(empty() ? ' ' : chars_[i]);
      h *= 0x100000001b3ull;
    }
    return h;
  }

  constexpr bool operator==(const FixedCode&) const = default;

 private:
  std::array<char, N> chars_{};
};

using IcaoCode = FixedCode<4>;
using IataCode = FixedCode<3>;

// A three-part version, compared as signed numbers in the order major, minor, patch.
struct VersionData {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;

  VersionData() = default;
  constexpr VersionData(std::int32_t ma, std::int32_t mi, std::int32_t pa) : major(ma), minor(mi), patch(pa) {}
  // "a.b.c" or a JSON object with major, minor, patch; anything else logs and gives 0.0.0. Never throws.
  explicit VersionData(const std::string& text);

  std::string text() const;
  auto operator<=>(const VersionData&) const = default;
};

inline constexpr VersionData g_programVersion{11, 14, 0};

}  // namespace qor

namespace qor {
// The one exception whose text the user reads; its code lives only in the text.
class UserErrorException : public std::runtime_error {
 public:
  UserErrorException(int code, const std::string& message);
};
}  // namespace qor

namespace qor {

// Text helpers.
inline constexpr std::string_view g_trimCharacters = " \t\n\r";

bool gf_isAscii(std::string_view text);
std::string gf_trim(std::string_view text);
void gf_trimListInPlace(std::string& text);
std::vector<std::string> gf_splitComma(std::string_view text);
std::list<std::string> gf_splitCommaSorted(std::string_view text);
inline char lf_toUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool gf_upperEquals(std::string_view upperRef, std::string_view text);
std::string gf_bannerLine(std::uint64_t widthA, std::uint64_t widthB, bool leadingNewline, bool trailingNewline,
                          std::string_view title);
std::string gf_pluralS(std::int64_t n);
std::string gf_pluralS(std::int32_t n);
std::string gf_pluralS(std::uint64_t n);
std::int32_t gf_percentage(std::int64_t part, std::int64_t whole);
std::string gf_numberText(float value);
std::string gf_winsockErrorText(int code);
std::string gf_objectIdText(std::uint32_t objectId);

}  // namespace qor

template <std::size_t N>
struct std::hash<qor::FixedCode<N>> {
  std::size_t operator()(const qor::FixedCode<N>& code) const noexcept {
    return static_cast<std::size_t>(code.hash());
  }
};

template <std::size_t N>
struct fmt::formatter<qor::FixedCode<N>> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const qor::FixedCode<N>& code, Ctx& ctx) const {
    const auto text = code.text();
    return fmt::formatter<std::string_view>::format(std::string_view(text), ctx);
  }
};

template <>
struct fmt::formatter<qor::VersionData> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const qor::VersionData& v, Ctx& ctx) const {
    const auto text = v.text();
    return fmt::formatter<std::string_view>::format(std::string_view(text), ctx);
  }
};

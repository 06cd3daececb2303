// File names compared without case by a simple upper-case fold of the letters NTFS folds most often met: Latin-1, Latin
// Extended-A, Greek, Cyrillic and fullwidth Latin.
#include "platform/name_case.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/text_codec.h"

namespace platform {

namespace {

// How a range of lower-case letters finds its capital.
enum class Fold : char {
  Offset,   // the capital is `delta` below
  EvenOdd,  // pairs: capital at the even code point, small letter at the odd one after it
  OddEven,  // pairs: capital at the odd code point, small letter at the even one after it
};

struct FoldRange {
  char32_t first;
  char32_t last;
  Fold fold;
  std::int32_t delta;
};

// Sorted by first code point; code points no range holds are their own capital.
constexpr std::array<FoldRange, 23> kFolds{{
    {U'a', U'z', Fold::Offset, 0x20},
    {0x00E0, 0x00F6, Fold::Offset, 0x20},
    {0x00F8, 0x00FE, Fold::Offset, 0x20},
    {0x00FF, 0x00FF, Fold::Offset, 0x00FF - 0x0178},  // ÿ -> Ÿ, which is above it
    {0x0100, 0x012F, Fold::EvenOdd, 0},
    {0x0132, 0x0137, Fold::EvenOdd, 0},
    {0x0139, 0x0148, Fold::OddEven, 0},
    {0x014A, 0x0177, Fold::EvenOdd, 0},
    {0x0179, 0x017E, Fold::OddEven, 0},
    {0x03AC, 0x03AC, Fold::Offset, 0x03AC - 0x0386},
    {0x03AD, 0x03AF, Fold::Offset, 0x03AD - 0x0388},
    {0x03B1, 0x03C1, Fold::Offset, 0x20},
    {0x03C3, 0x03CB, Fold::Offset, 0x20},
    {0x03CC, 0x03CC, Fold::Offset, 0x03CC - 0x038C},
    {0x03CD, 0x03CE, Fold::Offset, 0x03CD - 0x038E},
    {0x0430, 0x044F, Fold::Offset, 0x20},
    {0x0450, 0x045F, Fold::Offset, 0x50},
    {0x0460, 0x0481, Fold::EvenOdd, 0},
    {0x048A, 0x04BF, Fold::EvenOdd, 0},
    {0x04C1, 0x04CE, Fold::OddEven, 0},
    {0x04CF, 0x04CF, Fold::Offset, 0x04CF - 0x04C0},
    {0x04D0, 0x052F, Fold::EvenOdd, 0},
    {0xFF41, 0xFF5A, Fold::Offset, 0x20},  // fullwidth Latin
}};

char32_t lf_upper(char32_t cp) {
  const auto range = std::upper_bound(kFolds.begin(), kFolds.end(), cp,
                                      [](char32_t value, const FoldRange& r) { return value < r.first; });
  if (range == kFolds.begin()) return cp;
  const FoldRange& r = *(range - 1);
  if (cp > r.last) return cp;
  switch (r.fold) {
    case Fold::Offset:
      return static_cast<char32_t>(static_cast<std::int32_t>(cp) - r.delta);
    case Fold::EvenOdd:
      return cp & ~char32_t{1};
    case Fold::OddEven:
      return (cp & 1U) != 0 ? cp : cp - 1;
  }
  return cp;
}

}  // namespace

bool sameNameNoCase(std::string_view a, std::string_view b) {
  std::u32string x;
  std::u32string y;
  if (!codec::decodeUtf8(a, x, true) || !codec::decodeUtf8(b, y, true)) return false;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                    [](char32_t p, char32_t q) { return lf_upper(p) == lf_upper(q); });
}

}  // namespace platform

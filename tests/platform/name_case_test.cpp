// File names compared without case as NTFS compares them, on both systems.
#include "platform/name_case.h"

#include <gtest/gtest.h>

namespace {

TEST(NameCase, LettersOfEachScriptFoldToTheirCapitals) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"ASCII", "texture.Dlh", "TEXTURE.dlh", true},
      {"Latin-1", "jürgen-ü", "JÜRGEN-Ü", true},
      {"y with diaeresis", "ÿ", "Ÿ", true},
      {"Latin Extended-A", "łódź-ŝ", "ŁÓDŹ-Ŝ", true},
      {"Greek with accents", "αθήνα-ό", "ΑΘΉΝΑ-Ό", true},
      {"Cyrillic", "москва-ёї", "МОСКВА-ЁЇ", true},
      {"the same bytes", "王伟😀", "王伟😀", true},
      {"an accent is another letter", "jurgen", "JÜRGEN", false},
      {"sharp s is not folded to two letters", "straße", "STRASSE", false},
      {"Cyrillic e is not Latin e", "е", "E", false},
      {"a letter more", "abc", "ABCD", false},
      {"not UTF-8", "j\xFCrgen", "j\xFCrgen", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(platform::sameNameNoCase(row.a, row.b), row.same) << row.name;
    EXPECT_EQ(platform::sameNameNoCase(row.b, row.a), row.same) << row.name << ", turned round";
  }
}

}  // namespace

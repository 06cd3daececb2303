// Test helper: writes ".enc" files in the reference-file layout, whole or broken in chosen ways.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "refdata/enc_file.h"
#include "support/env_guard.h"

namespace qor::test {

enum class EncBreak {
  None,
  NoFinalChunk,    // the last chunk carries the ordinary tag
  CutChunk,        // the last chunk loses its last bytes
  TrailingBytes,   // bytes follow the final chunk
  FinalInside,     // the second chunk carries the final tag and the chunks after it still decrypt
  HeaderOnly,      // the header and nothing after it
  ShortHeader,     // fewer bytes than a header
};

DataKey makeKey(unsigned char seed);
std::string keyHex(const DataKey& key);
// The stream of the plain text, split into 4096-byte chunks, the last tagged final.
std::string encryptText(const DataKey& key, std::string_view plain, EncBreak broken = EncBreak::None);
void writeEncFile(const std::filesystem::path& path, const DataKey& key, std::string_view plain,
                  EncBreak broken = EncBreak::None);

// encdata from the same build as the running test program (it may not be built).
std::filesystem::path encdataProgram();

// Sets TARVELON_DATA_KEY for the life of the object and restores the previous value.
class ScopedDataKey {
 public:
  explicit ScopedDataKey(const std::string& value) : env_("TARVELON_DATA_KEY", value) {}
  explicit ScopedDataKey(const DataKey& key) : ScopedDataKey(keyHex(key)) {}

 private:
  EnvGuard env_;
};

}  // namespace qor::test

// Test helper: the encrypting side of the reference-file stream.
#include "refdata/enc_writer.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include <sodium.h>

#include "support/test_support.h"

namespace qor::test {

DataKey makeKey(unsigned char seed) {
  DataKey key;
  for (std::size_t i = 0; i < DataKey::kBytes; ++i) key.data()[i] = static_cast<unsigned char>(seed + 7 * i);
  return key;
}

std::string keyHex(const DataKey& key) {
  std::string hex(DataKey::kBytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), key.data(), DataKey::kBytes);
  hex.pop_back();
  return hex;
}

std::string encryptText(const DataKey& key, std::string_view plain, EncBreak broken) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  crypto_secretstream_xchacha20poly1305_state state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&state, header, key.data());
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  if (broken == EncBreak::ShortHeader) return out.substr(0, 10);
  if (broken == EncBreak::HeaderOnly) return out;

  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(g_encPlainChunkBytes, plain.size() - offset);
    const bool last = offset + length == plain.size();
    const bool second = offset == g_encPlainChunkBytes;
    const bool final = (last && broken != EncBreak::NoFinalChunk) || (second && broken == EncBreak::FinalInside);
    const unsigned char tag =
        final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    std::string chunk(length + g_encChunkOverheadBytes, '\0');
    unsigned long long chunkLength = 0;
    crypto_secretstream_xchacha20poly1305_push(&state, reinterpret_cast<unsigned char*>(chunk.data()), &chunkLength,
                                               reinterpret_cast<const unsigned char*>(plain.data() + offset), length,
                                               nullptr, 0, tag);
    out.append(chunk, 0, static_cast<std::size_t>(chunkLength));
    offset += length;
  } while (offset < plain.size());
  if (broken == EncBreak::CutChunk) out.resize(out.size() - 5);
  if (broken == EncBreak::TrailingBytes) out += "trailing bytes that are no chunk";
  return out;
}

std::filesystem::path encdataProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "encdata" / "encdata";
}

void writeEncFile(const std::filesystem::path& path, const DataKey& key, std::string_view plain, EncBreak broken) {
  writeFile(path, encryptText(key, plain, broken));
}

}  // namespace qor::test

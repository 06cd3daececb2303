// Decryption of the ".enc" reference files with libsodium's secretstream, chunk by chunk.
#include "refdata/enc_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "foundation/log.h"
#include "foundation/paths.h"
#include "foundation/textfile.h"
#include "foundation/util.h"
#include "platform/new_file.h"

namespace qor {

namespace {

constexpr std::string_view kKeyVariable = "TARVELON_DATA_KEY";
constexpr std::string_view kKeyFileName = "datakey";
constexpr std::size_t kKeyHexDigits = DataKey::kBytes * 2;
// A key file is a line of hex digits; anything much longer is not one.
constexpr std::uintmax_t kMaxKeyFileBytes = 256;

static_assert(g_encHeaderBytes == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(g_encChunkOverheadBytes == crypto_secretstream_xchacha20poly1305_ABYTES);
static_assert(DataKey::kBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);

// libsodium must be initialised once per process before its first use.
void lf_sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Wipes a text that held key digits.
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
  }
};

// TARVELON_DATA_KEY when it is set and not empty.
const char* lf_keyVariable() {
  const std::string variable(kKeyVariable);
  const char* value = std::getenv(variable.c_str());
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// False when the text is not exactly 64 hex digits (surrounding blanks and line ends allowed).
bool lf_parseKeyHex(std::string_view text, DataKey& key) {
  const auto first = text.find_first_not_of(g_trimCharacters);
  if (first == std::string_view::npos) return false;
  const auto last = text.find_last_not_of(g_trimCharacters);
  const std::string_view digits = text.substr(first, last - first + 1);
  if (digits.size() != kKeyHexDigits) return false;
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_hex2bin(key.data(), DataKey::kBytes, digits.data(), digits.size(), nullptr, &length, &end) != 0)
    return false;
  return length == DataKey::kBytes && end == digits.data() + digits.size();
}

DataKey lf_keyFromFile(const std::filesystem::path& file) {
  const std::string where = gf_pathToUtf8(file);
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // The advice before the path, which may be too long for the error line.
  if (status.type() == std::filesystem::file_type::not_found)
    throw std::runtime_error(fmt::format("No data key: put the key's {} hex digits into {}", kKeyHexDigits, where));
  if (ec)
    throw std::runtime_error(
        fmt::format("No data key: the key file {} cannot be examined: {}", where, gf_errorText(ec)));
  if (status.type() != std::filesystem::file_type::regular)
    throw std::runtime_error(fmt::format("No data key: the key file {} is not a regular file", where));
  const bool shared = platform::othersHaveAccess(file, ec);
  if (ec)
    throw std::runtime_error(
        fmt::format("No data key: the key file {} cannot be examined: {}", where, gf_errorText(ec)));
  if (shared)
    throw std::runtime_error(
        fmt::format("No data key: others may read the key file; {}: {}", platform::ownerOnlyAdvice(), where));
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxKeyFileBytes)
    throw std::runtime_error(fmt::format("No data key: the key file {} does not hold {} hex digits", where, kKeyHexDigits));

  WipedText content;
  content.text.resize(static_cast<std::size_t>(size));
  // Unbuffered, so the digits land in the wiped text only.
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(file, std::ios::binary);
  if (!in || !in.read(content.text.data(), static_cast<std::streamsize>(content.text.size())))
    throw std::runtime_error(fmt::format("No data key: the key file {} cannot be read", where));
  DataKey key;
  if (!lf_parseKeyHex(content.text, key))
    throw std::runtime_error(fmt::format("No data key: the key file {} does not hold {} hex digits", where, kKeyHexDigits));
  return key;
}

std::size_t lf_readUpTo(std::ifstream& in, unsigned char* buffer, std::size_t size) {
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount());
}

// The stream header into the state.
void lf_initPull(std::ifstream& in, const DataKey& key, crypto_secretstream_xchacha20poly1305_state& state) {
  unsigned char header[g_encHeaderBytes];
  if (lf_readUpTo(in, header, sizeof header) != sizeof header)
    throw std::runtime_error("Input is shorter than the stream header");
  if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header, key.data()) != 0)
    throw std::runtime_error("Invalid header or key");
}

std::size_t lf_readFirstChunk(std::ifstream& in, unsigned char (&chunk)[g_encCipherChunkBytes]) {
  const std::size_t length = lf_readUpTo(in, chunk, sizeof chunk);
  if (length == 0) throw std::runtime_error("No data after the stream header");
  return length;
}

}  // namespace

void gf_wipeBytes(void* bytes, std::size_t size) { sodium_memzero(bytes, size); }

DataKey::~DataKey() { gf_wipeBytes(bytes_.data(), bytes_.size()); }

OwnedFile gf_createOwnerOnlyFile(const std::filesystem::path& path, bool binary) {
  return OwnedFile(platform::createOwnerOnlyFile(path, binary));
}

DataKey gf_readDataKey(const std::filesystem::path& settingsFolder) {
  lf_sodiumReady();
  if (const char* value = lf_keyVariable()) {
    DataKey key;
    if (!lf_parseKeyHex(value, key))
      throw std::runtime_error(fmt::format("No data key: {} is set but does not hold {} hex digits", kKeyVariable,
                                           kKeyHexDigits));
    return key;
  }
  return lf_keyFromFile(settingsFolder / gf_utf8ToPath(kKeyFileName));
}

std::string gf_dataKeySource(const std::filesystem::path& settingsFolder) {
  if (lf_keyVariable() != nullptr) return std::string(kKeyVariable);
  return gf_pathToUtf8(settingsFolder / gf_utf8ToPath(kKeyFileName));
}

bool gf_dataKeyOpens(const DataKey& key, const std::filesystem::path& encFile) {
  lf_sodiumReady();
  std::ifstream in(encFile, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open input file: " + gf_pathToUtf8(encFile));
  Wiped<crypto_secretstream_xchacha20poly1305_state> state;
  lf_initPull(in, key, state.value);
  unsigned char chunk[g_encCipherChunkBytes];
  const std::size_t chunkLength = lf_readFirstChunk(in, chunk);
  Wiped<std::array<unsigned char, g_encPlainChunkBytes>> plain;
  unsigned long long plainLength = 0;
  unsigned char tag = 0;
  return crypto_secretstream_xchacha20poly1305_pull(&state.value, plain.value.data(), &plainLength, &tag, chunk,
                                                    chunkLength, nullptr, 0) == 0;
}

void gf_decryptStreamWithKey(const DataKey& key, const std::filesystem::path& input,
                             const std::filesystem::path& output, const EncReading& reading) {
  lf_sodiumReady();
  std::ifstream in(input, std::ios::binary);
  if (!in) throw std::runtime_error("Could not open input file: " + gf_pathToUtf8(input));
  // A plain file of an earlier run, or a link planted in its place, goes first.
  std::error_code ec;
  std::filesystem::remove(output, ec);
  OwnedFile out = gf_createOwnerOnlyFile(output);
  if (!out) throw std::runtime_error("Could not open output file: " + gf_pathToUtf8(output));

  Wiped<crypto_secretstream_xchacha20poly1305_state> state;
  lf_initPull(in, key, state.value);
  unsigned char chunk[g_encCipherChunkBytes];
  Wiped<std::array<unsigned char, g_encPlainChunkBytes>> plain;
  std::size_t chunkLength = lf_readFirstChunk(in, chunk);
  while (chunkLength != 0) {
    // A large file takes a while; a stopping run does not wait for it.
    if (reading.stopRequested && reading.stopRequested()) throw EncReadingStopped();
    unsigned long long plainLength = 0;
    unsigned char tag = 0;
    if (crypto_secretstream_xchacha20poly1305_pull(&state.value, plain.value.data(), &plainLength, &tag, chunk,
                                                   chunkLength, nullptr, 0) != 0)
      throw std::runtime_error("Decryption failed");
    if (std::fwrite(plain.value.data(), 1, static_cast<std::size_t>(plainLength), out.get()) != plainLength)
      throw std::runtime_error("Could not write output file: " + gf_pathToUtf8(output));
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
      // Even chunks that decrypt after it: the check would pass a document cut inside.
      if (reading.endsAtFinalChunk && lf_readUpTo(in, chunk, 1) != 0)
        throw std::runtime_error("Data after the final chunk");
      break;
    }
    chunkLength = lf_readUpTo(in, chunk, sizeof chunk);
    if (chunkLength == 0 && reading.endsAtFinalChunk)
      throw std::runtime_error("The stream ends without its final chunk");
  }
  if (std::fclose(out.release()) != 0)
    throw std::runtime_error("Could not write output file: " + gf_pathToUtf8(output));
}

bool gf_streamDecrypt(const std::filesystem::path& input, const std::filesystem::path& output) {
  try {
    const DataKey key = gf_readDataKey(gf_settingsFolder());
    gf_decryptStreamWithKey(key, input, output);
    return true;
  } catch (const std::exception& e) {
    gf_logLine(fmt::format("{} exception: {}", "gf_streamDecrypt", gf_errorText(e)));
  }
  gf_removeFileWithWarning(output);
  return false;
}

void gf_removeFileWithWarning(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return;
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec)
    gf_logWarning(fmt::format("Warning: could not remove {}, errorcode: {}", gf_pathToUtf8(path), gf_errorText(ec)));
}

PlainFileGuard::~PlainFileGuard() {
  try {
    gf_removeFileWithWarning(path_);
  } catch (const std::exception& e) {
    gf_logWarning(fmt::format("Warning: could not remove {}, errorcode: {}", gf_pathToUtf8(path_), gf_errorText(e)));
  }
}

}  // namespace qor

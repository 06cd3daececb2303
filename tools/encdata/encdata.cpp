// encdata: writes and reads ".enc" reference files with a key file, and writes the broken files tests need.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "refdata/enc_file.h"

namespace {

namespace fs = std::filesystem;
using qor::DataKey;

constexpr std::string_view kUsage =
    "usage:\n"
    "  encdata keygen KEYFILE\n"
    "  encdata encrypt --key KEYFILE [--break MODE] INPUT OUTPUT\n"
    "  encdata decrypt --key KEYFILE INPUT OUTPUT\n"
    "KEYFILE holds 64 hex digits. MODE writes a broken file:\n"
    "  no-final      the last chunk carries the ordinary tag\n"
    "  cut-chunk     the last chunk loses its last 5 bytes\n"
    "  trailing      32 bytes follow the final chunk (chunks are cut by position, so a\n"
    "                reader ignores them only after a full-length final chunk)\n"
    "  header-only   the stream header and nothing after it\n"
    "  short-header  the first 10 bytes of the header only\n"
    "  wrong-key     enciphered with a fresh random key\n";

enum class Break { None, NoFinal, CutChunk, Trailing, HeaderOnly, ShortHeader, WrongKey };

struct BreakName {
  std::string_view name;
  Break mode;
};
constexpr BreakName kBreaks[] = {
    {"no-final", Break::NoFinal},         {"cut-chunk", Break::CutChunk},
    {"trailing", Break::Trailing},        {"header-only", Break::HeaderOnly},
    {"short-header", Break::ShortHeader}, {"wrong-key", Break::WrongKey},
};

struct Failure {
  std::string text;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot open " + path.string()};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DataKey readKeyFile(const fs::path& path) {
  std::string text = readAll(path);
  while (!text.empty() && std::strchr(" \t\r\n", text.back()) != nullptr) text.pop_back();
  DataKey key;
  std::size_t length = 0;
  const char* end = nullptr;
  const bool ok = text.size() == DataKey::kBytes * 2 &&
                  sodium_hex2bin(key.data(), DataKey::kBytes, text.data(), text.size(), nullptr, &length, &end) == 0 &&
                  length == DataKey::kBytes && end == text.data() + text.size();
  sodium_memzero(text.data(), text.size());
  if (!ok) throw Failure{path.string() + " does not hold 64 hex digits"};
  return key;
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
    throw Failure{"cannot write " + path.string()};
}

void keygen(const fs::path& keyFile) {
  if (fs::exists(keyFile)) throw Failure{keyFile.string() + " exists already"};
  DataKey key;
  crypto_secretstream_xchacha20poly1305_keygen(key.data());
  std::string hex(DataKey::kBytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), key.data(), DataKey::kBytes);
  hex.back() = '\n';
  writeAll(keyFile, hex);
  sodium_memzero(hex.data(), hex.size());
  fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
}

// The plain bytes in 4096-byte chunks behind a 24-byte header, the last chunk tagged final.
std::string encrypt(const DataKey& givenKey, const std::string& plain, Break mode) {
  DataKey key = givenKey;
  if (mode == Break::WrongKey) crypto_secretstream_xchacha20poly1305_keygen(key.data());
  crypto_secretstream_xchacha20poly1305_state state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&state, header, key.data());
  std::string out(reinterpret_cast<const char*>(header), sizeof header);
  if (mode == Break::ShortHeader) return out.substr(0, 10);
  if (mode == Break::HeaderOnly) return out;

  std::vector<unsigned char> chunk(qor::g_encCipherChunkBytes);
  std::size_t offset = 0;
  do {
    const std::size_t length = std::min(qor::g_encPlainChunkBytes, plain.size() - offset);
    const bool last = offset + length == plain.size();
    const unsigned char tag = (last && mode != Break::NoFinal) ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
    unsigned long long chunkLength = 0;
    crypto_secretstream_xchacha20poly1305_push(&state, chunk.data(), &chunkLength,
                                               reinterpret_cast<const unsigned char*>(plain.data() + offset), length,
                                               nullptr, 0, tag);
    out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<std::size_t>(chunkLength));
    offset += length;
  } while (offset < plain.size());
  if (mode == Break::CutChunk) out.resize(out.size() - 5);
  if (mode == Break::Trailing) out.append(32, '\x5a');
  return out;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) throw Failure{};
  const std::string& command = args[0];
  std::optional<fs::path> keyFile;
  Break mode = Break::None;
  std::vector<fs::path> files;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--key" && i + 1 < args.size()) {
      keyFile = args[++i];
    } else if (args[i] == "--break" && i + 1 < args.size() && command == "encrypt") {
      const std::string& name = args[++i];
      bool known = false;
      for (const auto& row : kBreaks)
        if (row.name == name) {
          mode = row.mode;
          known = true;
        }
      if (!known) throw Failure{"unknown break mode " + name};
    } else if (args[i].starts_with("--")) {
      throw Failure{};
    } else {
      files.emplace_back(args[i]);
    }
  }
  if (command == "keygen" && files.size() == 1 && !keyFile) {
    keygen(files[0]);
    return 0;
  }
  if (!keyFile || files.size() != 2) throw Failure{};
  const DataKey key = readKeyFile(*keyFile);
  if (command == "encrypt") {
    writeAll(files[1], encrypt(key, readAll(files[0]), mode));
    return 0;
  }
  if (command == "decrypt") {
    try {
      qor::gf_decryptStreamWithKey(key, files[0], files[1]);
    } catch (const std::exception& e) {
      std::error_code ec;
      fs::remove(files[1], ec);
      throw Failure{e.what()};
    }
    return 0;
  }
  throw Failure{};
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::cerr << "encdata: libsodium could not be initialised\n";
    return 1;
  }
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Failure& failure) {
    if (failure.text.empty()) {
      std::cerr << kUsage;
      return 2;
    }
    std::cerr << "encdata: " << failure.text << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "encdata: " << e.what() << "\n";
    return 1;
  }
}

// encdata: writes and reads ".enc" reference files with a key file, and writes the broken files tests need.
#include <sodium.h>

#include <array>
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
    "  trailing      32 bytes follow the final chunk, which a download refuses\n"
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

// The digits go straight into a wiped buffer: no stream buffer or grown string keeps a copy.
DataKey readKeyFile(const fs::path& path) {
  qor::Wiped<std::array<char, 256>> text;
  std::ifstream in;
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(path, std::ios::binary);
  if (!in) throw Failure{"cannot open " + path.string()};
  in.read(text.value.data(), static_cast<std::streamsize>(text.value.size()));
  std::size_t size = static_cast<std::size_t>(in.gcount());
  while (size > 0 && std::strchr(" \t\r\n", text.value[size - 1]) != nullptr) --size;
  DataKey key;
  std::size_t length = 0;
  const char* end = nullptr;
  const bool ok = size == DataKey::kBytes * 2 &&
                  sodium_hex2bin(key.data(), DataKey::kBytes, text.value.data(), size, nullptr, &length, &end) == 0 &&
                  length == DataKey::kBytes && end == text.value.data() + size;
  if (!ok) throw Failure{path.string() + " does not hold 64 hex digits"};
  return key;
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
    throw Failure{"cannot write " + path.string()};
}

// The key file is owner-only before its first digit; anything under its name, a link too, is refused.
void keygen(const fs::path& keyFile) {
  std::error_code ec;
  if (fs::symlink_status(keyFile, ec).type() != fs::file_type::not_found)
    throw Failure{keyFile.string() + " exists already"};
  qor::OwnedFile file = qor::gf_createOwnerOnlyFile(keyFile);
  if (!file) throw Failure{"cannot create " + keyFile.string()};
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  DataKey key;
  crypto_secretstream_xchacha20poly1305_keygen(key.data());
  qor::Wiped<std::array<char, DataKey::kBytes * 2 + 1>> hex;
  sodium_bin2hex(hex.value.data(), hex.value.size(), key.data(), DataKey::kBytes);
  hex.value.back() = '\n';
  const bool written = std::fwrite(hex.value.data(), 1, hex.value.size(), file.get()) == hex.value.size();
  if (std::fclose(file.release()) != 0 || !written) {
    fs::remove(keyFile, ec);
    throw Failure{"cannot write " + keyFile.string()};
  }
}

// The plain bytes in 4096-byte chunks behind a 24-byte header, the last chunk tagged final.
std::string encrypt(const DataKey& givenKey, const std::string& plain, Break mode) {
  DataKey key = givenKey;
  if (mode == Break::WrongKey) crypto_secretstream_xchacha20poly1305_keygen(key.data());
  qor::Wiped<crypto_secretstream_xchacha20poly1305_state> state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&state.value, header, key.data());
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
    crypto_secretstream_xchacha20poly1305_push(&state.value, chunk.data(), &chunkLength,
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

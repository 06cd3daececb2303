// Stands in for libFuzzer in the normal test build: runs the target once on every file of the folders given.
// The first folder (the seed corpus) must exist and hold files; the others (former crashes) may be absent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s corpus-folder [more folders ...]\n", argv[0]);
    return 2;
  }
  // Absolute: the target moves into a folder of its own on its first input.
  std::vector<std::filesystem::path> dirs;
  for (int i = 1; i < argc; ++i) dirs.push_back(std::filesystem::absolute(argv[i]));
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::size_t total = 0;
  for (const auto& dir : dirs) {
    const std::vector<std::filesystem::path> files = filesIn(dir);
    if (dir == dirs.front() && files.empty()) {
      std::fprintf(stderr, "no inputs in %s\n", dir.c_str());
      return 1;
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
      }
      // The data pointer of an empty vector may be null; libFuzzer never passes null.
      static const std::uint8_t none = 0;
      const auto* data = bytes.empty() ? &none : reinterpret_cast<const std::uint8_t*>(bytes.data());
      LLVMFuzzerTestOneInput(data, bytes.size());
      ++total;
    }
  }
  std::printf("%zu inputs run\n", total);
  return 0;
}

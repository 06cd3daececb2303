# Windows build: mingw's runtime reads narrow text given to std::filesystem::path or to a file stream in the
# ANSI code page, not as UTF-8. In every translation unit that defines TARVELON_NO_NARROW_PATHS a narrow path
# does not compile, and a narrow file-stream name is deprecated.
include(cmake/header-guards.cmake)
set(TARVELON_NARROW_MESSAGE "narrow text read in the ANSI code page: make the path from UTF-8 (gf_utf8ToPath)")

# The one place where path turns char text into its wide text.
tarvelon_patch_header(NARROW_PATHS "${TARVELON_NARROW_MESSAGE}" bits/fs_path.h 1
  "(\n[ \t]*if constexpr \\(is_same_v<_EcharT, char>\\)\n[ \t]*{\n)"
  "\\1#ifdef TARVELON_NO_NARROW_PATHS\n\t      static_assert(!is_same_v<_EcharT, char>, \"${TARVELON_NARROW_MESSAGE}\");\n#endif\n")
# open(const char*) and open(const std::string&) of the file buffer and the three streams, and the streams'
# constructors from the same. The attribute goes before a return type, where it marks the function, not the type.
tarvelon_patch_header(NARROW_PATHS "${TARVELON_NARROW_MESSAGE}" fstream 14
  "([ \t\n])((__filebuf_type\\*[ \t\n]+)?(open|basic_ifstream|basic_ofstream|basic_fstream)\\((const char\\*|const std::string&) __s)"
  "\\1_TARVELON_NARROW_PATHS \\2")

set(refused
  "std::filesystem::path p(std::string(\"x\"))"
  "std::filesystem::path p = std::filesystem::path(L\"x\") / \"y\""
  "std::filesystem::path p(L\"x\") | p.replace_extension(\".y\")"
  "std::ifstream f(std::string(\"x\"))"
  "std::ofstream f(\"x\")"
  "std::fstream f | f.open(std::string(\"x\"))"
  "std::filebuf f | f.open(\"x\", std::ios::in)")
set(allowed
  "std::filesystem::path p(std::u8string(u8\"x\")) | p /= u8\"y\" | std::ifstream f(p) | std::ofstream g | g.open(p)"
  "std::filesystem::path p(L\"x\") | std::string s = p.string() | std::fstream f(p)")
tarvelon_check_refusal(NARROW_PATHS "make the path from UTF-8" "filesystem;fstream;string" "${refused}" "${allowed}")

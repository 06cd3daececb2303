# Windows build: mingw's runtime reads narrow text given to std::filesystem::path or to a file stream in the
# ANSI code page, not as UTF-8. Copies of the two library headers, put first on the include path, refuse such
# text at compile time in every translation unit that defines TARVELON_NO_NARROW_PATHS: a narrow path does not
# compile, and a narrow file-stream name is deprecated (an error with -Werror=deprecated-declarations).
set(TARVELON_NARROW_INCLUDE "${CMAKE_BINARY_DIR}/narrow-paths-include")
set(TARVELON_NARROW_MESSAGE "narrow text read in the ANSI code page: make the path from UTF-8 (gf_utf8ToPath)")

# Replaces every `pattern` in the header by `replacement`; `count` is how many must match, else CMake stops, so
# that a changed header cannot leave the refusal out without notice.
function(tarvelon_patch_header name count pattern replacement)
  find_file(header NAMES ${name} PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}
    NO_CACHE NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT header)
    message(FATAL_ERROR "narrow-path refusal: ${name} not found in ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
  endif()
  file(READ "${header}" text)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found matched)
  if(NOT matched EQUAL count)
    message(FATAL_ERROR "narrow-path refusal: ${header} has ${matched} places for the patch, not ${count}; "
      "the library header changed, so cmake/narrow-paths.cmake must be brought up to date")
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
  set(macro [=[
#ifdef TARVELON_NO_NARROW_PATHS
# define _TARVELON_NARROW_NAME __attribute__((__deprecated__("@TARVELON_NARROW_MESSAGE@")))
#else
# define _TARVELON_NARROW_NAME
#endif
]=])
  string(CONFIGURE "${macro}" macro @ONLY)
  # Only rewritten when it changed: a new time stamp would rebuild everything.
  file(WRITE "${CMAKE_BINARY_DIR}/CMakeFiles/narrow-paths/${name}" "${macro}${text}")
  file(COPY_FILE "${CMAKE_BINARY_DIR}/CMakeFiles/narrow-paths/${name}" "${TARVELON_NARROW_INCLUDE}/${name}"
    ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
endfunction()

file(MAKE_DIRECTORY "${TARVELON_NARROW_INCLUDE}/bits")
# The one place where path turns char text into its wide text.
tarvelon_patch_header(bits/fs_path.h 1
  "(\n[ \t]*if constexpr \\(is_same_v<_EcharT, char>\\)\n[ \t]*{\n)"
  "\\1#ifdef TARVELON_NO_NARROW_PATHS\n\t      static_assert(!is_same_v<_EcharT, char>, \"${TARVELON_NARROW_MESSAGE}\");\n#endif\n")
# open(const char*) and open(const std::string&) of the file buffer and the three streams, and the streams'
# constructors from the same. The attribute goes before a return type, where it marks the function, not the type.
tarvelon_patch_header(fstream 14
  "([ \t\n])((__filebuf_type\\*[ \t\n]+)?(open|basic_ifstream|basic_ofstream|basic_fstream)\\((const char\\*|const std::string&) __s)"
  "\\1_TARVELON_NARROW_NAME \\2")
include_directories(BEFORE SYSTEM "${TARVELON_NARROW_INCLUDE}")

# The refusal itself: each narrow form must fail with its message once the macro is defined, and compile
# without it; the UTF-8 and wide forms compile either way. Statements are parted by "|", as ";" parts a list.
function(tarvelon_check_narrow_refusal)
  set(narrow_cases
    "std::filesystem::path p(std::string(\"x\"))"
    "std::filesystem::path p = std::filesystem::path(L\"x\") / \"y\""
    "std::filesystem::path p(L\"x\") | p.replace_extension(\".y\")"
    "std::ifstream f(std::string(\"x\"))"
    "std::ofstream f(\"x\")"
    "std::fstream f | f.open(std::string(\"x\"))"
    "std::filebuf f | f.open(\"x\", std::ios::in)")
  set(allowed_cases
    "std::filesystem::path p(std::u8string(u8\"x\")) | p /= u8\"y\" | std::ifstream f(p) | std::ofstream g | g.open(p)"
    "std::filesystem::path p(L\"x\") | std::string s = p.string() | std::fstream f(p)")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(folder "${CMAKE_BINARY_DIR}/CMakeFiles/narrow-paths")
  set(index 0)
  foreach(case IN LISTS narrow_cases allowed_cases)
    math(EXPR index "${index} + 1")
    string(REPLACE "|" ";" statements "${case}")
    file(WRITE "${folder}/check${index}.cpp"
      "#include <filesystem>\n#include <fstream>\n#include <string>\nvoid f() { ${statements}; }\n")
    foreach(defined IN ITEMS 0 1)
      set(definitions)
      if(defined)
        set(definitions -DTARVELON_NO_NARROW_PATHS -Werror=deprecated-declarations)
      endif()
      try_compile(compiled "${folder}/check${index}-${defined}" SOURCES "${folder}/check${index}.cpp" NO_CACHE
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${TARVELON_NARROW_INCLUDE}"
        COMPILE_DEFINITIONS ${definitions} CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON OUTPUT_VARIABLE output)
      if(defined AND case IN_LIST narrow_cases)
        if(compiled OR NOT output MATCHES "make the path from UTF-8")
          message(FATAL_ERROR "narrow-path refusal: `${case}` is not refused with TARVELON_NO_NARROW_PATHS:\n${output}")
        endif()
      elseif(NOT compiled)
        message(FATAL_ERROR "narrow-path refusal: `${case}` does not compile (macro defined: ${defined}):\n${output}")
      endif()
    endforeach()
  endforeach()
endfunction()
tarvelon_check_narrow_refusal()

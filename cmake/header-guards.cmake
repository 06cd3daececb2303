# Windows build: copies of library headers, put first on the include path, that refuse what mingw's runtime gets
# wrong at compile time, in every translation unit that defines the guard's switch (TARVELON_NO_<GUARD>). A
# refused name is deprecated there (an error with -Werror=deprecated-declarations) or fails a static_assert.
set(TARVELON_GUARD_INCLUDE "${CMAKE_BINARY_DIR}/guarded-include")
file(MAKE_DIRECTORY "${TARVELON_GUARD_INCLUDE}/bits")
include_directories(BEFORE SYSTEM "${TARVELON_GUARD_INCLUDE}")

# Replaces every `pattern` in the header by `replacement`; `count` is how many must match, else CMake stops, so
# that a changed header cannot leave the refusal out without notice. The copy starts with the guard's attribute,
# which deprecates with `message` when TARVELON_NO_<guard> is defined: _TARVELON_<guard> in the GNU form (among
# the specifiers), _TARVELON_<guard>_STD in the standard one (after a declared name, or beside [[...]]). A header
# may be patched again, by the same guard: the next patch works on the copy.
function(tarvelon_patch_header guard message name count pattern replacement)
  set(copy "${CMAKE_BINARY_DIR}/CMakeFiles/guarded-include/${name}")
  get_property(patched GLOBAL PROPERTY TARVELON_PATCHED_HEADERS)
  if(name IN_LIST patched)
    file(READ "${copy}" text)
    set(header "${copy}")
    set(macro "")
  else()
    find_file(header NAMES ${name} PATHS ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}
      NO_CACHE NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT header)
      message(FATAL_ERROR "${guard} refusal: ${name} not found in ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
    endif()
    file(READ "${header}" text)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${header}")
    set_property(GLOBAL APPEND PROPERTY TARVELON_PATCHED_HEADERS "${name}")
    set(macro [=[
#ifdef TARVELON_NO_@guard@
# define _TARVELON_@guard@ __attribute__((__deprecated__("@message@")))
# define _TARVELON_@guard@_STD [[__deprecated__("@message@")]]
#else
# define _TARVELON_@guard@
# define _TARVELON_@guard@_STD
#endif
]=])
    string(CONFIGURE "${macro}" macro @ONLY)
  endif()
  string(REGEX MATCHALL "${pattern}" found "${text}")
  list(LENGTH found matched)
  if(NOT matched EQUAL count)
    message(FATAL_ERROR "${guard} refusal: ${header} has ${matched} places for the patch, not ${count}; "
      "the library header changed, so the guard in cmake/ must be brought up to date")
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" text "${text}")
  file(WRITE "${copy}" "${macro}${text}")
  # Only rewritten when it changed: a new time stamp would rebuild everything.
  file(COPY_FILE "${copy}" "${TARVELON_GUARD_INCLUDE}/${name}" ONLY_IF_DIFFERENT)
endfunction()

# The refusal itself: each refused case must fail with a message that matches `marker` once TARVELON_NO_<guard> is
# defined, and compile without it; the allowed cases compile either way. A case is statements parted by "|" (";"
# parts a list) in a function after `includes`.
function(tarvelon_check_refusal guard marker includes refused_cases allowed_cases)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(folder "${CMAKE_BINARY_DIR}/CMakeFiles/guarded-include/${guard}")
  set(head "")
  foreach(include IN LISTS includes)
    string(APPEND head "#include <${include}>\n")
  endforeach()
  set(index 0)
  foreach(case IN LISTS refused_cases allowed_cases)
    math(EXPR index "${index} + 1")
    string(REPLACE "|" ";" statements "${case}")
    file(WRITE "${folder}/check${index}.cpp" "${head}void f() { ${statements}; }\n")
    foreach(defined IN ITEMS 0 1)
      set(definitions)
      if(defined)
        set(definitions -DTARVELON_NO_${guard} -Werror=deprecated-declarations)
      endif()
      try_compile(compiled "${folder}/check${index}-${defined}" SOURCES "${folder}/check${index}.cpp" NO_CACHE
        CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${TARVELON_GUARD_INCLUDE}"
        COMPILE_DEFINITIONS ${definitions} CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON OUTPUT_VARIABLE output)
      if(defined AND case IN_LIST refused_cases)
        if(compiled OR NOT output MATCHES "${marker}")
          message(FATAL_ERROR "${guard} refusal: `${case}` is not refused with TARVELON_NO_${guard}:\n${output}")
        endif()
      elseif(NOT compiled)
        message(FATAL_ERROR "${guard} refusal: `${case}` does not compile (switch defined: ${defined}):\n${output}")
      endif()
    endforeach()
  endforeach()
endfunction()

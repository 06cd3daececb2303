# Cross-builds for 64-bit Windows with Debian's mingw-w64: the posix thread model (std::thread,
# std::mutex), libraries from scripts/setup-windows.sh, tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-ranlib CACHE FILEPATH "")

# The prefix scripts/setup-windows.sh fills; try_compile projects see the same one.
if(NOT TARVELON_WINDOWS_DEPS)
  if(DEFINED ENV{TARVELON_WINDOWS_DEPS})
    get_filename_component(_deps "$ENV{TARVELON_WINDOWS_DEPS}" ABSOLUTE)
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
    set(_deps "$ENV{XDG_CACHE_HOME}/tarvelon/windows-deps")
  else()
    set(_deps "$ENV{HOME}/.cache/tarvelon/windows-deps")
  endif()
  # Cached, so a later re-run of CMake from the build tool keeps it without the environment.
  set(TARVELON_WINDOWS_DEPS "${_deps}" CACHE PATH "Folder of scripts/setup-windows.sh")
  unset(_deps)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVELON_WINDOWS_DEPS)
set(TARVELON_WINDOWS_PREFIX "${TARVELON_WINDOWS_DEPS}/prefix")

# Only the prefix and the mingw sysroot: no Linux header or library may reach a Windows build.
set(CMAKE_FIND_ROOT_PATH "${TARVELON_WINDOWS_PREFIX}" /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH /)

# pkg-config: the same two places; everything there is static, so private dependencies are needed too.
set(ENV{PKG_CONFIG_LIBDIR} "${TARVELON_WINDOWS_PREFIX}/lib/pkgconfig:${TARVELON_WINDOWS_PREFIX}/share/pkgconfig:/usr/${_mingw}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# No DLL from mingw at run time: libgcc, libstdc++ and winpthread go into each exe and DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-static.cmake")

# Programs built here (tests, generators) run under wine64, quietly, in a prefix of the build folder.
if(NOT TARVELON_WINEPREFIX)
  set(TARVELON_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for running built programs")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh;--prefix;${TARVELON_WINEPREFIX}")
unset(_mingw)

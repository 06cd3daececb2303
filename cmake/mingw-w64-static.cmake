# Read after CMake's own Windows platform rules (CMAKE_USER_MAKE_RULES_OVERRIDE from mingw-w64.cmake):
# those prefer import libraries, and libz.dll.a from the mingw sysroot would make the program need zlib1.dll.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix
# thread model, for std::thread) and runs what it builds under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CLIPCORPUS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${CLIPCORPUS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CLIPCORPUS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CLIPCORPUS_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${CLIPCORPUS_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "ar")
set(CMAKE_RANLIB ${CLIPCORPUS_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

# Headers and libraries come from the mingw sysroot (and the prefix that
# CMakeLists.txt adds), never from the build machine's own /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${CLIPCORPUS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (ctest, gtest_discover_tests) run under wine, where it is.
find_program(CLIPCORPUS_WINE wine)
if(CLIPCORPUS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CLIPCORPUS_WINE})
endif()

# A second POSIX toolchain: clang 14 with LLVM's libc++, the compiler and C++
# library of macOS and FreeBSD, so that a libstdc++-only habit (a header it
# pulls in for us, a GNU extension) fails here first:
#   cmake -S . -B build-libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake
# GoogleTest is built from its sources with it (Debian's is built for libstdc++).
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -stdlib=libc++)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -stdlib=libc++)
set(CLIPCORPUS_GOOGLETEST_FROM_SOURCE ON CACHE BOOL "Build GoogleTest from its sources")

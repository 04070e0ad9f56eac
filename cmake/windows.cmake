# The Windows build (mingw-w64, see cmake/mingw-w64-x86_64.cmake). It gives
# the targets PkgConfig::SNDFILE and PkgConfig::SOXR that the rest of the
# build links, in one of two ways:
#
# - from a prefix holding static mingw builds of libsndfile and libsoxr,
#   named by CLIPCORPUS_WINDOWS_PREFIX (a CMake variable or an environment
#   variable): pkg-config first, then the headers and libraries themselves,
#   as libsoxr installs no soxr.pc on Windows;
# - with CLIPCORPUS_WINDOWS_HOST_TESTS=ON and no prefix: the build machine's
#   sndfile.h and soxr.h (plain C) alone, copied into the build tree, so that
#   every source compiles for Windows and the tests that need neither library
#   link and run under wine. The program itself cannot be linked then.

option(CLIPCORPUS_WINDOWS_HOST_TESTS
  "Windows: compile every source and run the tests that need neither libsndfile nor libsoxr" OFF)

# One program that imports only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# libstdc++ for mingw defines NOMINMAX itself, to 1.
if(NOT CMAKE_CXX_FLAGS MATCHES "NOMINMAX")
  add_compile_definitions(NOMINMAX=1)
endif()
add_compile_definitions(WIN32_LEAN_AND_MEAN)
# CommandLineToArgvW.
link_libraries(shell32)

if(CLIPCORPUS_WINDOWS_HOST_TESTS)
  set(clipcorpus_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  foreach(header sndfile.h soxr.h)
    string(MAKE_C_IDENTIFIER "CLIPCORPUS_HOST_${header}" variable)
    find_file(${variable} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT ${variable})
      message(FATAL_ERROR "CLIPCORPUS_WINDOWS_HOST_TESTS needs the build machine's ${header} "
        "(Debian: libsndfile1-dev, libsoxr-dev)")
    endif()
    # Only the two headers: the rest of /usr/include is not for Windows.
    file(COPY ${${variable}} DESTINATION ${clipcorpus_host_headers})
  endforeach()
  foreach(library SNDFILE SOXR)
    add_library(PkgConfig::${library} INTERFACE IMPORTED)
    set_target_properties(PkgConfig::${library} PROPERTIES
      INTERFACE_INCLUDE_DIRECTORIES ${clipcorpus_host_headers})
  endforeach()
  # Compile-only: no library to link against.
  add_library(clipcorpus_main_object OBJECT app/main.cpp)
  target_include_directories(clipcorpus_main_object PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(clipcorpus_main_object PRIVATE clipcorpus_warnings)
  include(${CMAKE_CURRENT_LIST_DIR}/googletest-source.cmake)
  return()
endif()

if(NOT CLIPCORPUS_WINDOWS_PREFIX AND DEFINED ENV{CLIPCORPUS_WINDOWS_PREFIX})
  set(CLIPCORPUS_WINDOWS_PREFIX "$ENV{CLIPCORPUS_WINDOWS_PREFIX}")
endif()
set(CLIPCORPUS_WINDOWS_PREFIX "${CLIPCORPUS_WINDOWS_PREFIX}" CACHE PATH
  "Prefix with static mingw builds of libsndfile and libsoxr")
if(NOT CLIPCORPUS_WINDOWS_PREFIX)
  set(clipcorpus_prefix_problem "it is not set")
elseif(NOT IS_DIRECTORY "${CLIPCORPUS_WINDOWS_PREFIX}")
  set(clipcorpus_prefix_problem "'${CLIPCORPUS_WINDOWS_PREFIX}' is not a folder")
endif()
if(clipcorpus_prefix_problem)
  message(FATAL_ERROR "The Windows build needs CLIPCORPUS_WINDOWS_PREFIX, a folder with static mingw "
    "builds of libsndfile and libsoxr (include/, lib/), and ${clipcorpus_prefix_problem}. "
    "Without the libraries, -DCLIPCORPUS_WINDOWS_HOST_TESTS=ON builds and runs the tests that "
    "need neither.")
endif()

# pkg-config, searching the prefix alone: the build machine's .pc files
# describe Linux libraries.
set(clipcorpus_saved_libdir "$ENV{PKG_CONFIG_LIBDIR}")
set(clipcorpus_saved_path "$ENV{PKG_CONFIG_PATH}")
set(ENV{PKG_CONFIG_LIBDIR} "${CLIPCORPUS_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
foreach(library sndfile soxr)
  string(TOUPPER ${library} variable)
  pkg_check_modules(CLIPCORPUS_PC_${variable} QUIET ${library})
  if(CLIPCORPUS_PC_${variable}_FOUND)
    set(${variable}_INCLUDE_HINT ${CLIPCORPUS_PC_${variable}_INCLUDE_DIRS})
    set(${variable}_LIBRARY_HINT ${CLIPCORPUS_PC_${variable}_LIBRARY_DIRS})
    # What a static link needs besides the library itself (a libsndfile
    # built with FLAC, Ogg and the like names them in Libs.private).
    set(${variable}_STATIC_EXTRAS ${CLIPCORPUS_PC_${variable}_STATIC_LIBRARIES})
    list(REMOVE_ITEM ${variable}_STATIC_EXTRAS ${library})
    set(${variable}_STATIC_DIRS ${CLIPCORPUS_PC_${variable}_STATIC_LIBRARY_DIRS})
  endif()
endforeach()
set(ENV{PKG_CONFIG_LIBDIR} "${clipcorpus_saved_libdir}")
set(ENV{PKG_CONFIG_PATH} "${clipcorpus_saved_path}")

# The files themselves, where pkg-config said or in the prefix's include/ and lib/.
foreach(library sndfile soxr)
  string(TOUPPER ${library} variable)
  find_path(CLIPCORPUS_${variable}_INCLUDE_DIR ${library}.h
    PATHS ${${variable}_INCLUDE_HINT} ${CLIPCORPUS_WINDOWS_PREFIX}/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(CLIPCORPUS_${variable}_LIBRARY NAMES lib${library}.a ${library}
    PATHS ${${variable}_LIBRARY_HINT} ${CLIPCORPUS_WINDOWS_PREFIX}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CLIPCORPUS_${variable}_INCLUDE_DIR)
    message(FATAL_ERROR "CLIPCORPUS_WINDOWS_PREFIX '${CLIPCORPUS_WINDOWS_PREFIX}' holds no ${library}.h "
      "(looked in ${${variable}_INCLUDE_HINT} ${CLIPCORPUS_WINDOWS_PREFIX}/include)")
  endif()
  if(NOT CLIPCORPUS_${variable}_LIBRARY)
    message(FATAL_ERROR "CLIPCORPUS_WINDOWS_PREFIX '${CLIPCORPUS_WINDOWS_PREFIX}' holds no lib${library}.a "
      "(looked in ${${variable}_LIBRARY_HINT} ${CLIPCORPUS_WINDOWS_PREFIX}/lib)")
  endif()
  add_library(PkgConfig::${variable} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${variable} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${CLIPCORPUS_${variable}_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES "${CLIPCORPUS_${variable}_LIBRARY};${${variable}_STATIC_EXTRAS}"
    INTERFACE_LINK_DIRECTORIES "${${variable}_STATIC_DIRS}")
  message(STATUS "Windows ${library}: ${CLIPCORPUS_${variable}_LIBRARY} ${${variable}_STATIC_EXTRAS}")
endforeach()

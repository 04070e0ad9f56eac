# The Windows build (mingw-w64, see cmake/mingw-w64-x86_64.cmake). It gives
# the targets PkgConfig::SNDFILE and PkgConfig::SOXR that the rest of the
# build links, from a prefix holding static mingw builds of libsndfile and
# libsoxr, named by CLIPCORPUS_WINDOWS_PREFIX (a CMake variable or an
# environment variable; `make windows` builds one from Debian's sources when
# none is given): pkg-config first, then the headers and libraries
# themselves, as libsoxr installs no soxr.pc on Windows. Each configure
# searches the prefix again, so that a new prefix takes effect in an
# existing build folder. It also gives clipcorpus_windows_resource, the
# program's version information and manifest.

# One program that imports only system DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# libstdc++ for mingw defines NOMINMAX itself, to 1.
if(NOT CMAKE_CXX_FLAGS MATCHES "NOMINMAX")
  add_compile_definitions(NOMINMAX=1)
endif()
add_compile_definitions(WIN32_LEAN_AND_MEAN)
# CommandLineToArgvW.
link_libraries(shell32)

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
    "make windows builds one from Debian's sources when none is given.")
endif()

# pkg-config, searching the prefix alone: the build machine's .pc files
# describe Linux libraries.
set(clipcorpus_saved_libdir "$ENV{PKG_CONFIG_LIBDIR}")
set(clipcorpus_saved_path "$ENV{PKG_CONFIG_PATH}")
set(ENV{PKG_CONFIG_LIBDIR} "${CLIPCORPUS_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
foreach(library sndfile soxr)
  string(TOUPPER ${library} variable)
  # pkg_check_modules keeps a result found once, whatever the path says now.
  unset(__pkg_config_checked_CLIPCORPUS_PC_${variable} CACHE)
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

# The files themselves, in the prefix's include/ and lib/ first (a prefix
# that was moved keeps .pc files that name its old place), then where
# pkg-config said.
foreach(library sndfile soxr)
  string(TOUPPER ${library} variable)
  unset(CLIPCORPUS_${variable}_INCLUDE_DIR CACHE)
  unset(CLIPCORPUS_${variable}_LIBRARY CACHE)
  find_path(CLIPCORPUS_${variable}_INCLUDE_DIR ${library}.h
    PATHS ${CLIPCORPUS_WINDOWS_PREFIX}/include ${${variable}_INCLUDE_HINT}
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_library(CLIPCORPUS_${variable}_LIBRARY NAMES lib${library}.a ${library}
    PATHS ${CLIPCORPUS_WINDOWS_PREFIX}/lib ${${variable}_LIBRARY_HINT}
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

# Version information (the same version as --version) and the manifest:
# long paths where Windows allows them, UTF-8 as the code page of the
# system's narrow calls (Windows 10 1903 and later), run as the user.
enable_language(RC)
string(REPLACE "." "," CLIPCORPUS_RC_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-manifest.xml.in
  ${CMAKE_BINARY_DIR}/clipcorpus.exe.manifest @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-resource.rc.in
  ${CMAKE_BINARY_DIR}/clipcorpus.rc @ONLY)
# Its own target: the compiler's warning options are not windres's.
add_library(clipcorpus_windows_resource OBJECT ${CMAKE_BINARY_DIR}/clipcorpus.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/clipcorpus.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/clipcorpus.exe.manifest)

# Debian's libgtest is a Linux library: the tests build GoogleTest from its sources.
set(CLIPCORPUS_GOOGLETEST_FROM_SOURCE ON)

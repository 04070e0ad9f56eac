# GoogleTest built from its sources with the project's own compiler and C++
# library, for builds that cannot link Debian's libgtest (built with g++
# against libstdc++): mingw-w64, and clang with libc++.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
find_path(CLIPCORPUS_GOOGLETEST_SOURCE CMakeLists.txt PATHS /usr/src/googletest
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT CLIPCORPUS_GOOGLETEST_SOURCE)
  message(FATAL_ERROR "This build needs GoogleTest's sources (Debian: googletest)")
endif()
add_subdirectory(${CLIPCORPUS_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its headers as system headers: our warnings are not for its code.
foreach(gtest_target gtest gtest_main)
  get_target_property(gtest_includes ${gtest_target} INTERFACE_INCLUDE_DIRECTORIES)
  set_target_properties(${gtest_target} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${gtest_includes}")
endforeach()

# The fuzz build on libsndfile and libsoxr of our own: static, instrumented
# builds from Debian's sources (tools/fuzz-libs.sh) in the prefix named by
# CLIPCORPUS_FUZZ_LIBRARIES. It gives the targets PkgConfig::SNDFILE and
# PkgConfig::SOXR that the rest of the build links, by the archives' full
# paths, so that no -l flag can find the system's shared libraries instead.
if(NOT CLIPCORPUS_FUZZ)
  message(FATAL_ERROR "CLIPCORPUS_FUZZ_LIBRARIES is for the fuzz build (-DCLIPCORPUS_FUZZ=ON)")
endif()
foreach(library sndfile soxr)
  string(TOUPPER ${library} variable)
  set(archive "${CLIPCORPUS_FUZZ_LIBRARIES}/lib/lib${library}.a")
  if(NOT EXISTS "${archive}")
    message(FATAL_ERROR "${archive} is missing: tools/fuzz-libs.sh builds it (make fuzz runs it)")
  endif()
  add_library(PkgConfig::${variable} INTERFACE IMPORTED)
  set_target_properties(PkgConfig::${variable} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CLIPCORPUS_FUZZ_LIBRARIES}/include"
    INTERFACE_LINK_LIBRARIES "${archive};m")
endforeach()

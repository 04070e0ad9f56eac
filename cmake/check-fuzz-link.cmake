# Run after each fuzz target is linked on the instrumented libraries: fails
# the build if the target loads a shared libsndfile or libsoxr, leaves a
# library function to be found at run time, or lacks one of the REQUIRED
# functions (those of the static copies it must hold, whose archives
# tools/fuzz-libs.sh checked for ASan's calls).
# cmake -DBINARY=<file> -DREADELF=<readelf> -DNM=<nm> [-DREQUIRED=a;b] -P check-fuzz-link.cmake
execute_process(COMMAND "${READELF}" -d "${BINARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -d ${BINARY} failed")
endif()
if(dynamic MATCHES "libsndfile|libsoxr")
  message(FATAL_ERROR "${BINARY} loads a shared libsndfile or libsoxr: the system's copy slipped in")
endif()
execute_process(COMMAND "${NM}" "${BINARY}" OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm ${BINARY} failed")
endif()
if(symbols MATCHES "\n +U (sf|soxr)_[a-z_0-9]+")
  message(FATAL_ERROR "${BINARY} leaves '${CMAKE_MATCH_1}_...' to a shared library: the system's copy slipped in")
endif()
foreach(symbol ${REQUIRED})
  if(NOT symbols MATCHES "\n[0-9a-f]+ [Tt] ${symbol}\n")
    message(FATAL_ERROR "${BINARY} lacks ${symbol}: not linked on the instrumented libraries")
  endif()
endforeach()

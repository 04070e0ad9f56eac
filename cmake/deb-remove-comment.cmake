# Run by CPack on the staged files, after stripping and before packing: the
# .comment section (the compilers' version strings) goes too, as it does in
# Debian's own packages.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_DIRECTORY}/*/bin/*")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND "${CPACK_CLIPCORPUS_OBJCOPY}" --remove-section=.comment "${binary}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${binary} failed: ${status}")
  endif()
endforeach()

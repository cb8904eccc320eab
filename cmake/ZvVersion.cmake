# zv_embed_version(target [VERSION text])
#
# Writes the target's file version into its own file, in the ELF section ".zv_version",
# where GetFileVersionText reads it back from the file (not from the running process).
# The default text is the project's version.
function(zv_embed_version target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${PROJECT_VERSION}")
  endif()
  set(ZV_FILE_VERSION "${ARG_VERSION}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_file_version.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/file_version.cpp.in ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

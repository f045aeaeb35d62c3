# Writes the list of runtime enumerators that the CUDA 13 cross-check
# compares: every enumerator our headers declare, minus the ones listed as
# differing from CUDA 13. Run with -DHEADERS=<|-separated paths>
# -DDIFFERENCES=<file> -DOUTPUT=<file>.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" HEADERS "${HEADERS}")
set(enumerator_line "^[ \t]+((cuda|CUDA_[RC]_|NVRTC_)[A-Za-z0-9_]*)[ \t]*(=[^,]*)?,?[ \t]*$")

file(STRINGS "${DIFFERENCES}" difference_lines REGEX "^ENUMERATOR_DIFFERENCE\\(")
set(excluded)
foreach(line IN LISTS difference_lines)
  string(REGEX REPLACE "^ENUMERATOR_DIFFERENCE\\(([A-Za-z0-9_]+),.*" "\\1" name "${line}")
  list(APPEND excluded ${name})
endforeach()

set(content "// Generated from the runtime API headers; do not edit.\n")
foreach(header IN LISTS HEADERS)
  file(STRINGS "${header}" lines REGEX "${enumerator_line}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "${enumerator_line}" "\\1" name "${line}")
    if(NOT name IN_LIST excluded)
      string(APPEND content "RUNTIME_ENUMERATOR(${name})\n")
    endif()
  endforeach()
endforeach()

file(WRITE "${OUTPUT}" "${content}")

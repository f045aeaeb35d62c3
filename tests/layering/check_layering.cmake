# Checks the include rules between the runtime's layers, lowest first:
#   0 foundation         foundation/
#   1 subsystems         memory/, engine/, code/
#   2 composing objects  context/, diag/, graph/, interop/
#   3 entry points       device_api/ and every api/ folder
# A file includes only its own layer, the layers below it and the platform
# declarations (hsa/, hsakmt/). A rule broken here is an upward include:
# replace it with a seam, a small interface the lower layer declares and the
# upper one implements.
cmake_minimum_required(VERSION 3.25)

set(layer_names foundation subsystems "composing objects" "entry points")

# Sets `out` to the layer of a path relative to the runtime folder: -1 for the
# platform declarations, which every layer may include, and an empty string
# for a path outside every layer.
function(layer_of path out)
  if(path MATCHES "^(hsa|hsakmt)/")
    set(layer -1)
  elseif(path MATCHES "^device_api/" OR path MATCHES "/api/")
    set(layer 3)
  elseif(path MATCHES "^foundation/")
    set(layer 0)
  elseif(path MATCHES "^(memory|engine|code)/")
    set(layer 1)
  elseif(path MATCHES "^(context|diag|graph|interop)/")
    set(layer 2)
  else()
    set(layer "")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

set(violations "")
file(GLOB_RECURSE files RELATIVE "${RUNTIME_DIR}" "${RUNTIME_DIR}/*.h" "${RUNTIME_DIR}/*.cpp")
list(LENGTH files file_count)
if(file_count EQUAL 0)
  message(FATAL_ERROR "no runtime sources under ${RUNTIME_DIR}")
endif()
foreach(relative IN LISTS files)
  layer_of("${relative}" own)
  if(own STREQUAL "" OR own EQUAL -1)
    string(APPEND violations "  ${relative} lies in no layer\n")
    continue()
  endif()
  file(STRINGS "${RUNTIME_DIR}/${relative}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
    layer_of("${target}" theirs)
    if(theirs STREQUAL "")
      string(APPEND violations "  ${relative} includes ${target}, which lies in no layer\n")
    elseif(theirs GREATER own)
      list(GET layer_names ${own} own_name)
      list(GET layer_names ${theirs} their_name)
      string(APPEND violations "  ${relative} (${own_name}) includes ${target} (${their_name})\n")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Upward includes between the runtime's layers:\n${violations}")
endif()
message(STATUS "runtime layering: no upward include in ${file_count} files")

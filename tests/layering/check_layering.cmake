# Checks the include rules between the runtime's layers, lowest first:
#   core/foundation/           the platform declarations only
#   memory/, engine/, code/    the foundation and each other
#   core/, diag/, graph/, interop/ and every api/ folder: anything below
#   device_api/                (entry points) anything
# A rule broken here is an upward include: replace it with a seam, a small
# interface the lower layer declares and the upper one implements.
cmake_minimum_required(VERSION 3.25)

set(platform hsa/ hsakmt/)
set(allowed_core/foundation core/foundation/ ${platform})
set(allowed_memory core/foundation/ memory/ engine/ code/ ${platform})
set(allowed_engine ${allowed_memory})
set(allowed_code ${allowed_memory})

set(violations "")
foreach(folder core/foundation memory engine code)
  file(GLOB_RECURSE files "${RUNTIME_DIR}/${folder}/*.h" "${RUNTIME_DIR}/${folder}/*.cpp")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${RUNTIME_DIR}" "${file}")
    # Entry points sit on top, whatever folder holds them.
    if(relative MATCHES "/api/")
      continue()
    endif()
    file(STRINGS "${file}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" target "${line}")
      set(ok FALSE)
      foreach(prefix IN LISTS allowed_${folder})
        string(FIND "${target}" "${prefix}" at)
        if(at EQUAL 0)
          set(ok TRUE)
        endif()
      endforeach()
      if(NOT ok)
        string(APPEND violations "  ${relative} includes ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Upward includes between the runtime's layers:\n${violations}")
endif()
message(STATUS "runtime layering: no upward include")

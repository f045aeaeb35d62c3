# Compiles one CUDA-style source into a relocatable AMDGPU code object the
# way an application compiler's device pass would, for one architecture:
#   cmake -DCLANG=... -DLLC=... -DSOURCE=... -DARCH=gfxNNN -DOUTPUT=... -P compile_code_object.cmake
# With -DCACHE_DIR=... -DROOT=<checkout> the object comes from, and goes to,
# the device library's shared cache of compiled device code, so that a
# second build directory (the AddressSanitizer build) compiles none again.
# Template instances come out of clang in COMDAT groups, which become
# SHT_GROUP sections the runtime's loader does not take; the device pass of
# the system's compiler drops them, and so does this script, between the IR
# and the object.
cmake_minimum_required(VERSION 3.21) # file(COPY_FILE), file(RENAME ... RESULT)
foreach(var CLANG LLC SOURCE ARCH OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_code_object.cmake needs -D${var}=...")
  endif()
endforeach()

set(ir ${OUTPUT}.ll)
set(front_end -x hip --cuda-device-only -nogpulib -nogpuinc --offload-arch=${ARCH} -fgpu-rdc -O2 -emit-llvm -S
    ${SOURCE})
set(back_end -mcpu=${ARCH} -filetype=obj)
include(${CMAKE_CURRENT_LIST_DIR}/../../devlib/device_code_cache.cmake)
set(depfile ${OUTPUT}.d)
device_cache_lookup(found recipe depfile_options "${CACHE_DIR}" "${ROOT}" ${depfile} TARGET ${ir}
                    TOOLS ${CLANG} ${LLC} SCRIPTS ${CMAKE_CURRENT_LIST_FILE} COMMAND "${front_end} | ${back_end}"
                    OUTPUTS ${OUTPUT})
if(found)
  return()
endif()
execute_process(COMMAND ${CLANG} ${front_end} -o ${ir} ${depfile_options} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang failed on ${SOURCE} for ${ARCH}")
endif()

file(READ ${ir} text)
string(REGEX REPLACE "\n\\$[^\n]* = comdat any" "" text "${text}")
string(REGEX REPLACE " comdat(\\([^)\n]*\\))?" "" text "${text}")
file(WRITE ${ir} "${text}")

execute_process(COMMAND ${LLC} ${back_end} ${ir} -o ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "llc failed on ${SOURCE} for ${ARCH}")
endif()
file(REMOVE ${ir})
if(depfile_options)
  device_cache_store(${CACHE_DIR} ${recipe} ${ROOT} ${depfile} OUTPUTS ${OUTPUT})
  file(REMOVE ${depfile})
endif()

# Compiles one of the device library's code objects for one architecture:
#   cmake -DCLANG=... -DLLC=... -DSOURCE=... -DARCH=gfxNNN -DWAVE=32|64 -DOBJECT=n -DOUTPUT=... -P compile_kernels.cmake
# With -DCACHE_DIR=... -DROOT=<checkout> the object and its IR come from, and
# go to, the shared cache of device_code_cache.cmake.
# The IR the object is generated from stays next to it (OUTPUT.ll), for the
# architecture's bitcode library: one llvm-link over an architecture's four
# IR files costs less than a bitcode file per object.
# Device-only and relocatable, as an application compiler's device pass.
# Between the IR and the object it drops the COMDAT groups (the runtime's
# loader takes no SHT_GROUP sections) and the suffix the front end gives
# anonymous-namespace kernels in relocatable mode, so the kernels keep the
# names they are registered under; the front end's unit marker becomes local,
# since every object of a library carries the same one.
cmake_minimum_required(VERSION 3.21) # file(COPY_FILE), file(RENAME ... RESULT)
foreach(var CLANG LLC SOURCE ARCH WAVE OBJECT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_kernels.cmake needs -D${var}=...")
  endif()
endforeach()

# -DDEFINES=A=1,B=2: more definitions for the source.
set(definitions)
if(DEFINED DEFINES)
  string(REPLACE "," ";" defines "${DEFINES}")
  foreach(definition IN LISTS defines)
    list(APPEND definitions -D${definition})
  endforeach()
endif()

set(ir ${OUTPUT}.ll)
set(front_end -x hip --cuda-device-only -nogpulib -nogpuinc --offload-arch=${ARCH} -fgpu-rdc -cuid=quorvane -std=c++20
    -O2 -DQUORVANE_DEVLIB_OBJECT=${OBJECT} -DQUORVANE_WAVE_SIZE=${WAVE} ${definitions} -emit-llvm -S ${SOURCE})
set(back_end -mcpu=${ARCH} -filetype=obj)
include(${CMAKE_CURRENT_LIST_DIR}/device_code_cache.cmake)
set(depfile ${OUTPUT}.d)
device_cache_lookup(found recipe depfile_options "${CACHE_DIR}" "${ROOT}" ${depfile} TARGET ${ir}
                    TOOLS ${CLANG} ${LLC} SCRIPTS ${CMAKE_CURRENT_LIST_FILE} COMMAND "${front_end} | ${back_end}"
                    OUTPUTS ${OUTPUT} ${ir} TEXT_OUTPUTS ${ir})
if(found)
  return()
endif()
execute_process(COMMAND ${CLANG} ${front_end} -o ${ir} ${depfile_options} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang failed on ${SOURCE} (object ${OBJECT}) for ${ARCH}")
endif()

file(READ ${ir} text)
string(REGEX REPLACE "\n\\$[^\n]* = comdat any" "" text "${text}")
string(REGEX REPLACE " comdat(\\([^)\n]*\\))?" "" text "${text}")
string(REGEX REPLACE "\\.intern\\.[0-9a-f]+" "" text "${text}")
string(REGEX REPLACE "(@__hip_cuid_[0-9a-f]+ = )addrspace" "\\1internal addrspace" text "${text}")
file(WRITE ${ir} "${text}")

execute_process(COMMAND ${LLC} ${back_end} ${ir} -o ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "llc failed on ${SOURCE} (object ${OBJECT}) for ${ARCH}")
endif()
if(depfile_options)
  device_cache_store(${CACHE_DIR} ${recipe} ${ROOT} ${depfile} OUTPUTS ${OUTPUT} ${ir})
  file(REMOVE ${depfile})
endif()

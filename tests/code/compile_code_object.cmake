# Compiles one CUDA-style source into a relocatable AMDGPU code object the
# way an application compiler's device pass would, for one architecture:
#   cmake -DCLANG=... -DLLC=... -DSOURCE=... -DARCH=gfxNNN -DOUTPUT=... -P compile_code_object.cmake
# Template instances come out of clang in COMDAT groups, which become
# SHT_GROUP sections the runtime's loader does not take; the device pass of
# the system's compiler drops them, and so does this script, between the IR
# and the object.
foreach(var CLANG LLC SOURCE ARCH OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_code_object.cmake needs -D${var}=...")
  endif()
endforeach()

set(ir ${OUTPUT}.ll)
execute_process(
  COMMAND ${CLANG} -x hip --cuda-device-only -nogpulib -nogpuinc --offload-arch=${ARCH} -fgpu-rdc
          -O2 -emit-llvm -S ${SOURCE} -o ${ir}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang failed on ${SOURCE} for ${ARCH}")
endif()

file(READ ${ir} text)
string(REGEX REPLACE "\n\\$[^\n]* = comdat any" "" text "${text}")
string(REGEX REPLACE " comdat(\\([^)\n]*\\))?" "" text "${text}")
file(WRITE ${ir} "${text}")

execute_process(COMMAND ${LLC} -mcpu=${ARCH} -filetype=obj ${ir} -o ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "llc failed on ${SOURCE} for ${ARCH}")
endif()
file(REMOVE ${ir})

# Compiles one of the device library's code objects for one architecture:
#   cmake -DCLANG=... -DLLC=... -DSOURCE=... -DARCH=gfxNNN -DWAVE=32|64 -DOBJECT=n -DOUTPUT=... -P compile_kernels.cmake
# With -DLLVM_LINK=... -DBITCODE=... the same IR is also kept as bitcode, for
# the architecture's bitcode library.
# Device-only and relocatable, as an application compiler's device pass.
# Between the IR and the object it drops the COMDAT groups (the runtime's
# loader takes no SHT_GROUP sections) and the suffix the front end gives
# anonymous-namespace kernels in relocatable mode, so the kernels keep the
# names they are registered under; the front end's unit marker becomes local,
# since every object of a library carries the same one.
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
execute_process(
  COMMAND ${CLANG} -x hip --cuda-device-only -nogpulib -nogpuinc --offload-arch=${ARCH} -fgpu-rdc -cuid=quorvane
          -std=c++20 -O2 -DQUORVANE_DEVLIB_OBJECT=${OBJECT} -DQUORVANE_WAVE_SIZE=${WAVE} ${definitions} -emit-llvm -S
          ${SOURCE}
          -o ${ir}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "clang failed on ${SOURCE} (object ${OBJECT}) for ${ARCH}")
endif()

file(READ ${ir} text)
string(REGEX REPLACE "\n\\$[^\n]* = comdat any" "" text "${text}")
string(REGEX REPLACE " comdat(\\([^)\n]*\\))?" "" text "${text}")
string(REGEX REPLACE "\\.intern\\.[0-9a-f]+" "" text "${text}")
string(REGEX REPLACE "(@__hip_cuid_[0-9a-f]+ = )addrspace" "\\1internal addrspace" text "${text}")
file(WRITE ${ir} "${text}")

execute_process(COMMAND ${LLC} -mcpu=${ARCH} -filetype=obj ${ir} -o ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "llc failed on ${SOURCE} (object ${OBJECT}) for ${ARCH}")
endif()
if(DEFINED BITCODE)
  execute_process(COMMAND ${LLVM_LINK} ${ir} -o ${BITCODE} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "llvm-link failed on ${SOURCE} (object ${OBJECT}) for ${ARCH}")
  endif()
endif()
file(REMOVE ${ir})

# Compiles CUDA sources with the test compiler when the test runs, then
# either checks the compiler's refusal or runs the program on the simulated
# GPU once per architecture:
#   cmake -DCOMPILE=python@@cuda_compile.py@@--build-dir@@DIR -DSOURCES=a.cu@@b.cu -DOUTPUT=prog
#         [-DOPTIONS=-O0] -DARCHS=gfx90a@@gfx1100 -DSIM_RUN=scripts/sim-run
#         [-DREFUSAL=regex] [-DEXPECT_STATUS=0|Subprocess aborted] [-DEXPECT_OUTPUT=regex@@regex...]
#         [-DEXPECT_STDOUT_FILE=file] [-DARGS=argument@@...] -P cuda_compile_and_run.cmake
# (lists joined by '@@'). EXPECT_OUTPUT's expressions must each match the
# program's standard output and error together; EXPECT_STDOUT_FILE holds
# its exact standard output.
cmake_minimum_required(VERSION 3.21)
foreach(var COMPILE SOURCES OUTPUT ARCHS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "compile_and_run.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(var COMPILE SOURCES ARCHS OPTIONS EXPECT_OUTPUT ARGS)
  string(REPLACE "@@" ";" ${var} "${${var}}")
endforeach()
if(NOT DEFINED EXPECT_STATUS)
  set(EXPECT_STATUS 0)
endif()
list(JOIN ARCHS , arch_list)

execute_process(COMMAND ${COMPILE} --arch ${arch_list} ${OPTIONS} ${SOURCES} -o ${OUTPUT}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(DEFINED REFUSAL)
  if(status EQUAL 0)
    message(FATAL_ERROR "the compiler accepted what it must refuse")
  endif()
  if(NOT err MATCHES "${REFUSAL}")
    message(FATAL_ERROR "the refusal lacks \"${REFUSAL}\":\n${err}")
  endif()
  if(err MATCHES "Traceback")
    message(FATAL_ERROR "the compiler failed with a traceback:\n${err}")
  endif()
  return()
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "compile failed (${status}):\n${out}${err}")
endif()

foreach(arch IN LISTS ARCHS)
  set(ENV{QVSIM_TOPOLOGY} "gpu name=${arch}")
  execute_process(COMMAND ${SIM_RUN} ${OUTPUT} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  if(NOT status STREQUAL "${EXPECT_STATUS}")
    message(FATAL_ERROR "${arch}: the program ended with ${status}, expected ${EXPECT_STATUS}:\n${out}${err}")
  endif()
  if(DEFINED EXPECT_STDOUT_FILE)
    file(READ ${EXPECT_STDOUT_FILE} expected_stdout)
    if(NOT out STREQUAL expected_stdout)
      message(FATAL_ERROR "${arch}: the standard output differs from ${EXPECT_STDOUT_FILE}:\n${out}")
    endif()
  endif()
  foreach(expected IN LISTS EXPECT_OUTPUT)
    if(NOT "${out}${err}" MATCHES "${expected}")
      message(FATAL_ERROR "${arch}: the output lacks \"${expected}\":\n${out}${err}")
    endif()
  endforeach()
  message(STATUS "${arch}:\n${out}${err}")
endforeach()

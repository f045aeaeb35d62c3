# Runs a program built against the installation in PREFIX that discovers the
# installed toolchain and compiles LLVM IR with it into loaded modules on the
# simulated GPU.
include(${CMAKE_CURRENT_LIST_DIR}/fresh_work_directory.cmake)

set(ENV{LD_LIBRARY_PATH} "${SIM_LIB_DIR}")
set(program ${WORK_DIR}/toolchain-application)
execute_process(
  COMMAND ${CXX_COMPILER} -std=c++20 ${SOURCE} -I ${SAMPLE_DIR} -I ${PREFIX}/include -L ${PREFIX}/lib -lquorvane
          -Wl,-rpath,${PREFIX}/lib -o ${program}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the program against ${PREFIX} failed:\n${out}")
endif()
list(LENGTH ARCHITECTURES count)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=QVSIM_TOPOLOGY QVSIM_LIB_DIR=${SIM_LIB_DIR} ${SIM_RUN} ${program}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(expected "prefix: ${PREFIX}\narchitectures: ${count}\ntext: counter 4 bytes = 5\nbitcode: counter 4 bytes = 5\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "the toolchain program failed on the simulated GPU (${rc}):\n${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})

# Builds a program against the installed tree in PREFIX as the README tells
# users to (-I PREFIX/include -L PREFIX/lib -lquorvane),
# as C and as C++, and runs it on the simulated GPU through scripts/sim-run.
# The simulated platform libraries stand in for an installed HSA runtime, so
# they are on the library path at link time, as the real ones would be.
include(${CMAKE_CURRENT_LIST_DIR}/fresh_work_directory.cmake)

set(ENV{LD_LIBRARY_PATH} "${SIM_LIB_DIR}")
foreach(language c c++)
  if(language STREQUAL "c")
    set(compiler ${C_COMPILER})
  else()
    set(compiler ${CXX_COMPILER})
  endif()
  set(program ${WORK_DIR}/application-${language})
  execute_process(
    COMMAND ${compiler} -x ${language} ${SOURCE} -I ${PREFIX}/include -L ${PREFIX}/lib -lquorvane
            -Wl,-rpath,${PREFIX}/lib -o ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the ${language} program against ${PREFIX} failed:\n${out}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QVSIM_TOPOLOGY QVSIM_LIB_DIR=${SIM_LIB_DIR}
            ${SIM_RUN} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "devices: 1\nfirst: [^\n]*gfx90a")
    message(FATAL_ERROR "the ${language} program failed on the simulated GPU (${rc}):\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})

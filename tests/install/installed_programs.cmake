# Building programs against the installation in PREFIX and running them on
# the simulated GPU of SIM_LIB_DIR through SIM_RUN, for the checks that
# build such programs. The simulated platform libraries stand in for an
# installed HSA runtime, so they are on the library path at link time, as
# the real ones would be.
set(ENV{LD_LIBRARY_PATH} "${SIM_LIB_DIR}")

# The compiler of C_COMPILER and CXX_COMPILER for `language` (c or c++).
function(compiler_of language out_var)
  if(language STREQUAL "c")
    set(${out_var} ${C_COMPILER} PARENT_SCOPE)
  else()
    set(${out_var} ${CXX_COMPILER} PARENT_SCOPE)
  endif()
endfunction()

# Runs the command line that follows with "-o program".
function(build_program program)
  execute_process(COMMAND ${ARGN} -o ${program} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${program} against ${PREFIX} failed:\n${out}")
  endif()
endfunction()

# Runs the program on the simulated GPU's default machine; it must succeed
# and print what the regular expression `expected` matches.
function(run_program program expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QVSIM_TOPOLOGY QVSIM_LIB_DIR=${SIM_LIB_DIR} ${SIM_RUN} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${program} failed on the simulated GPU (${rc}):\n${out}\nexpected:\n${expected}")
  endif()
endfunction()

# The test compiler's object cache (tools/cuda-compile/object_cache.py):
#   cmake -DCOMPILE=python@@cuda_compile.py@@--build-dir@@DIR -DSOURCE=stored_value.cu -DSIM_RUN=scripts/sim-run
#         -DWORK=<scratch dir> -P program_cache_test.cmake
# stored_value.cu stores a value that only its device code reads, from a
# header it includes only there; each program runs on the simulated GPU.
foreach(var COMPILE SOURCE SIM_RUN WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "program_cache_test.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "@@" ";" COMPILE "${COMPILE}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(cache ${WORK}/cache)
file(COPY_FILE ${SOURCE} ${WORK}/stored_value.cu)

function(set_value value)
  file(WRITE ${WORK}/device_value.h "constexpr unsigned deviceValue = ${value};\n")
endfunction()

# Compiles into WORK/`program` and expects it to print `value`; further
# arguments go to the compiler.
function(compile_and_expect case program value)
  execute_process(COMMAND ${COMPILE} --cache-dir ${cache} ${ARGN} ${WORK}/stored_value.cu -o ${WORK}/${program}
                  RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${case}: the compile failed (${status}):\n${err}")
  endif()
  set(ENV{QVSIM_TOPOLOGY} "gpu name=gfx90a")
  execute_process(COMMAND ${SIM_RUN} ${WORK}/${program} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err TIMEOUT 120)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "value ${value}\n")
    message(SEND_ERROR "${case}: expected \"value ${value}\", the program ended with ${status}:\n${out}${err}")
  endif()
endfunction()

function(expect_entries case count)
  file(GLOB entries LIST_DIRECTORIES true ${cache}/*)
  list(FILTER entries EXCLUDE REGEX "\\.inputs$")
  list(LENGTH entries actual)
  if(NOT actual EQUAL count)
    message(SEND_ERROR "${case}: the cache holds ${actual} entries, expected ${count}: ${entries}")
  endif()
endfunction()

# A miss compiles and stores.
set_value(7)
compile_and_expect("miss" first 7)
expect_entries("miss" 1)
# The same inputs are fetched: no IR rewriter runs (a compile would need it).
compile_and_expect("unchanged inputs" fetched 7 --ir-tool ${WORK}/no-such-tool)
expect_entries("unchanged inputs" 1)
# A header that only the device code reads changed: compiled again, never
# the stale objects.
set_value(9)
compile_and_expect("changed device header" changed 9)
expect_entries("changed device header" 2)
# Other options are another recipe.
compile_and_expect("other options" optimised_less 9 -O1)
expect_entries("other options" 3)
# An entry that lost a file is compiled again, never linked incomplete.
file(GLOB stored LIST_DIRECTORIES false ${cache}/*/0)
foreach(object IN LISTS stored)
  file(REMOVE ${object})
endforeach()
compile_and_expect("damaged entry" recompiled 9)

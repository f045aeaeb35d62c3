# The shared cache of compiled device code (devlib/device_code_cache.cmake),
# driven through the device library's compile script:
#   cmake -DCLANG=... -DLLC=... -DSCRIPT=<compile_kernels.cmake> -DCODE_OBJECT_SCRIPT=<compile_code_object.cmake>
#         -DWORK=<scratch dir> -P device_code_cache_test.cmake
# and through the test code objects' compile script. A counting wrapper
# around clang shows whether the front end ran.
foreach(var CLANG LLC SCRIPT CODE_OBJECT_SCRIPT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "device_code_cache_test.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
set(cache ${WORK}/cache)
set(runs ${WORK}/front_end_runs)
set(wrapper ${WORK}/clang)
file(WRITE ${wrapper} "#!/bin/sh\necho run >> ${runs}\nexec ${CLANG} \"$@\"\n")
file(CHMOD ${wrapper} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE ${runs} "")

function(write_checkout root value)
  file(WRITE ${root}/kernels/value.h "#pragma once\nconstexpr unsigned kernelValue = ${value};\n")
  file(WRITE ${root}/kernels/store.cu
       "#include \"value.h\"\nextern \"C\" __attribute__((global)) void store(unsigned* out) { *out = kernelValue; }\n")
endfunction()

# Compiles store.cu of `root` into `output` (and output.ll).
function(compile root output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCLANG=${wrapper} -DLLC=${LLC} -DSOURCE=${root}/kernels/store.cu
                          -DARCH=gfx90a -DWAVE=64 -DOBJECT=1 -DOUTPUT=${output} -DCACHE_DIR=${cache} -DROOT=${root}
                          ${ARGN} -P ${SCRIPT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "compiling ${root}/kernels/store.cu failed")
  endif()
endfunction()

# The same with the test code objects' script.
function(compile_code_object root output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCLANG=${wrapper} -DLLC=${LLC} -DSOURCE=${root}/kernels/store.cu
                          -DARCH=gfx90a -DOUTPUT=${output} -DCACHE_DIR=${cache} -DROOT=${root} -P ${CODE_OBJECT_SCRIPT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "compiling ${root}/kernels/store.cu as a test code object failed")
  endif()
endfunction()

function(expect_front_end_runs case count)
  file(STRINGS ${runs} lines)
  list(LENGTH lines actual)
  if(NOT actual EQUAL count)
    message(SEND_ERROR "${case}: the front end ran ${actual} times, expected ${count}")
  endif()
endfunction()

function(expect_same case a b)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE differ)
  if(differ)
    message(SEND_ERROR "${case}: ${a} and ${b} differ")
  endif()
endfunction()

set(first ${WORK}/first)
write_checkout(${first} 7)

# A miss compiles and stores; the same inputs are then fetched unchanged.
compile(${first} ${WORK}/miss.o)
expect_front_end_runs("miss" 1)
compile(${first} ${WORK}/hit.o)
expect_front_end_runs("unchanged inputs" 1)
expect_same("unchanged inputs" ${WORK}/miss.o ${WORK}/hit.o)
expect_same("unchanged inputs" ${WORK}/miss.o.ll ${WORK}/hit.o.ll)

# A changed header (not the source itself) is a new entry, never the stale one.
write_checkout(${first} 9)
compile(${first} ${WORK}/changed.o)
expect_front_end_runs("changed header" 2)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/miss.o ${WORK}/changed.o RESULT_VARIABLE differ)
if(NOT differ)
  message(SEND_ERROR "changed header: the object did not change with the value it stores")
endif()

# Other definitions are another recipe.
compile(${first} ${WORK}/defined.o -DDEFINES=QUORVANE_TEST_DEFINITION=1)
expect_front_end_runs("other definitions" 3)

# A checkout in another folder with the same files shares the entry, and its
# IR names its own source.
set(second ${WORK}/second)
write_checkout(${second} 9)
compile(${second} ${WORK}/shared.o)
expect_front_end_runs("other checkout" 3)
expect_same("other checkout" ${WORK}/changed.o ${WORK}/shared.o)
file(READ ${WORK}/shared.o.ll ir)
string(FIND "${ir}" "${second}/kernels/store.cu" own)
string(FIND "${ir}" "${first}/" foreign)
if(own EQUAL -1 OR NOT foreign EQUAL -1)
  message(SEND_ERROR "other checkout: its IR does not name its own source")
endif()

# A file the front end read going missing is a miss, not an error.
file(REMOVE ${second}/kernels/value.h)
file(WRITE ${second}/kernels/store.cu "extern \"C\" __attribute__((global)) void store(unsigned* out) { *out = 9; }\n")
compile(${second} ${WORK}/without_header.o)
expect_front_end_runs("missing input" 4)

# Test code objects: a second build directory of the checkout (another
# sanitizer) takes the object the first compiled; a changed header misses.
set(third ${WORK}/third)
file(MAKE_DIRECTORY ${WORK}/first_build ${WORK}/second_build)
write_checkout(${third} 5)
compile_code_object(${third} ${WORK}/first_build/store.o)
expect_front_end_runs("test code object" 5)
compile_code_object(${third} ${WORK}/second_build/store.o)
expect_front_end_runs("test code object in another build" 5)
expect_same("test code object in another build" ${WORK}/first_build/store.o ${WORK}/second_build/store.o)
write_checkout(${third} 6)
compile_code_object(${third} ${WORK}/second_build/changed.o)
expect_front_end_runs("test code object, changed header" 6)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/second_build/store.o ${WORK}/second_build/changed.o
                RESULT_VARIABLE differ)
if(NOT differ)
  message(SEND_ERROR "test code object, changed header: the object did not change with the value it stores")
endif()

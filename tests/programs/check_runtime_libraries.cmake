# Checks that each CUDA test program is linked with the runtime library it is
# run on, since one compile links both of a source's programs:
#   cmake -DREADELF=... -DBIN_DIR=... -DPROGRAMS=a;b -P check_runtime_libraries.cmake
# cuda_program_<name> needs the twin test runtime and not libquorvane,
# cuda_program_<name>_e2e the other way round.
cmake_minimum_required(VERSION 3.21)
foreach(var READELF BIN_DIR PROGRAMS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_runtime_libraries.cmake needs -D${var}=...")
  endif()
endforeach()

function(needed_libraries program out_var)
  execute_process(COMMAND ${READELF} --dynamic ${BIN_DIR}/${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program}: cannot read its dynamic section")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" entries "${dynamic}")
  list(TRANSFORM entries REPLACE ".*\\[(.*)\\]" "\\1")
  set(${out_var} ${entries} PARENT_SCOPE)
endfunction()

set(failures)
foreach(program IN LISTS PROGRAMS)
  foreach(row "cuda_program_${program}:libqvcc_twin_test_runtime.so:libquorvane.so"
              "cuda_program_${program}_e2e:libquorvane.so:libqvcc_twin_test_runtime.so")
    string(REPLACE ":" ";" row "${row}")
    list(GET row 0 binary)
    list(GET row 1 wanted)
    list(GET row 2 unwanted)
    needed_libraries(${binary} needed)
    if(NOT wanted IN_LIST needed OR unwanted IN_LIST needed)
      list(APPEND failures "${binary} needs [${needed}], expected ${wanted} and not ${unwanted}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" failures)
  message(FATAL_ERROR "${failures}")
endif()

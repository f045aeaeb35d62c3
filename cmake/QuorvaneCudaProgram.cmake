# quorvane_add_cuda_program(NAME name SOURCES files... [ARCHS gfx...] [RUNTIME_LIBRARY target]
#                           [ALSO_NAME name2 [ALSO_RUNTIME_LIBRARY target2]] [OPTIONS compiler options...]
#                           [OUTPUT_DIRECTORY dir])
#
# Builds a CUDA program with the test compiler (tools/cuda-compile): code
# objects for each architecture (default gfx90a) embedded, CPU twins of its
# kernels, linked with the support library and the runtime library (default
# libquorvane). The program lands in the build tree's bin/ (or OUTPUT_DIRECTORY); the target of the
# same name builds it. ALSO_NAME links the same compiled objects a second time
# with another runtime library (default libquorvane) into the program name2,
# which costs a link instead of a second compile.
include(QuorvanePython)

# The options that keep the compiled objects of programs and compile tests
# in the device code cache (QUORVANE_DEVICE_CODE_CACHE), so that another
# build directory, or the same test run again, links them instead of
# compiling the sources again; none without that cache.
function(quorvane_cuda_compile_cache_options out_var)
  set(options)
  if(QUORVANE_DEVICE_CODE_CACHE)
    set(options --cache-dir ${QUORVANE_DEVICE_CODE_CACHE}/programs)
  endif()
  set(${out_var} ${options} PARENT_SCOPE)
endfunction()

function(quorvane_add_cuda_program)
  cmake_parse_arguments(P "" "NAME;RUNTIME_LIBRARY;ALSO_NAME;ALSO_RUNTIME_LIBRARY;OUTPUT_DIRECTORY"
                        "SOURCES;ARCHS;OPTIONS" ${ARGN})
  if(NOT P_OUTPUT_DIRECTORY)
    set(P_OUTPUT_DIRECTORY ${QUORVANE_BIN_DIR})
  endif()
  if(NOT P_ARCHS)
    set(P_ARCHS gfx90a)
  endif()
  if(NOT P_RUNTIME_LIBRARY)
    set(P_RUNTIME_LIBRARY quorvane)
  endif()
  list(JOIN P_ARCHS , archs)
  list(TRANSFORM P_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]" OUTPUT_VARIABLE sources)
  set(output ${P_OUTPUT_DIRECTORY}/${P_NAME})
  set(also_output)
  set(also_link)
  set(also_library)
  set(programs ${P_NAME})
  if(P_ALSO_NAME)
    if(NOT P_ALSO_RUNTIME_LIBRARY)
      set(P_ALSO_RUNTIME_LIBRARY quorvane)
    endif()
    set(also_output ${P_OUTPUT_DIRECTORY}/${P_ALSO_NAME})
    set(also_link --also-link $<TARGET_FILE:${P_ALSO_RUNTIME_LIBRARY}>=${also_output})
    set(also_library ${P_ALSO_RUNTIME_LIBRARY})
    set(programs "${P_NAME} and ${P_ALSO_NAME}")
  endif()
  quorvane_cuda_compile_cache_options(cache_options)
  # The headers beside the sources, which a program includes by its own
  # quotes: a changed one builds the program again.
  set(local_headers)
  foreach(source IN LISTS sources)
    get_filename_component(source_dir ${source} DIRECTORY)
    file(GLOB headers ${source_dir}/*.h ${source_dir}/*.cuh)
    list(APPEND local_headers ${headers})
  endforeach()
  list(REMOVE_DUPLICATES local_headers)
  add_custom_command(
    OUTPUT ${output} ${also_output}
    COMMAND ${QUORVANE_PYTHON} ${QUORVANE_CUDA_COMPILE} --arch ${archs} --build-dir ${CMAKE_BINARY_DIR}
            ${cache_options}
            --support-library $<TARGET_FILE:qvcc_support> --ir-tool $<TARGET_FILE:qvcc_ir>
            --runtime-library $<TARGET_FILE:${P_RUNTIME_LIBRARY}> ${also_link}
            ${P_OPTIONS} ${sources} -o ${output}
    DEPENDS ${sources} ${local_headers} ${QUORVANE_CUDA_COMPILE} ${QUORVANE_CUDA_COMPILE_MODULES}
            ${QUORVANE_CUDA_COMPILE_HEADERS} qvcc_support qvcc_ir
            ${P_RUNTIME_LIBRARY} ${also_library}
    COMMENT "Building CUDA program ${programs} for ${archs}"
    VERBATIM)
  add_custom_target(${P_NAME} ALL DEPENDS ${output} ${also_output})
  if(P_ALSO_NAME)
    # Built by the first program's command.
    add_custom_target(${P_ALSO_NAME} ALL)
    add_dependencies(${P_ALSO_NAME} ${P_NAME})
  endif()
endfunction()

# quorvane_add_cuda_compile_test(NAME name SOURCES files... [OPTIONS compiler options...] [REFUSAL regex]
#                                [EXPECT_STATUS status] [EXPECT_OUTPUT regex...] [EXPECT_STDOUT_FILE file]
#                                [LABELS labels] [ARCHS gfx...] [ARGS program arguments...])
#
# A CTest test cuda_compile_<name> that compiles the sources with the test
# compiler when it runs, then checks the compiler's refusal (REFUSAL) or runs
# the program on the simulated GPU once per architecture (default gfx90a and
# gfx1100) and checks its exit status and output (cuda_compile_and_run.cmake).
set(QUORVANE_CUDA_COMPILE_AND_RUN ${CMAKE_CURRENT_LIST_DIR}/cuda_compile_and_run.cmake)
function(quorvane_add_cuda_compile_test)
  cmake_parse_arguments(T "" "NAME;REFUSAL;EXPECT_STATUS;EXPECT_STDOUT_FILE"
                        "SOURCES;OPTIONS;EXPECT_OUTPUT;LABELS;ARCHS;ARGS" ${ARGN})
  if(NOT T_ARCHS)
    set(T_ARCHS gfx90a gfx1100)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS sim)
  endif()
  list(TRANSFORM T_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(T_EXPECT_STDOUT_FILE)
    set(T_EXPECT_STDOUT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/${T_EXPECT_STDOUT_FILE})
  endif()
  quorvane_cuda_compile_cache_options(cache_options)
  set(T_COMPILE ${QUORVANE_PYTHON} ${QUORVANE_CUDA_COMPILE} --build-dir ${CMAKE_BINARY_DIR} ${cache_options})
  set(definitions -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${T_NAME} -DSIM_RUN=${PROJECT_SOURCE_DIR}/scripts/sim-run)
  # Lists travel to the script joined by '@@', which no regular expression needs.
  foreach(setting COMPILE SOURCES ARCHS OPTIONS REFUSAL EXPECT_STATUS EXPECT_OUTPUT EXPECT_STDOUT_FILE ARGS)
    list(JOIN T_${setting} @@ value)
    if(value)
      list(APPEND definitions "-D${setting}=${value}")
    endif()
  endforeach()
  add_test(NAME cuda_compile_${T_NAME} COMMAND ${CMAKE_COMMAND} ${definitions} -P ${QUORVANE_CUDA_COMPILE_AND_RUN})
  set_tests_properties(cuda_compile_${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "QVSIM_LIB_DIR=${QUORVANE_SIM_LIB_DIR}")
endfunction()

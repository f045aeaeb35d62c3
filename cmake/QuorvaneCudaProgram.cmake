# quorvane_add_cuda_program(NAME name SOURCES files... [ARCHS gfx...] [RUNTIME_LIBRARY target])
#
# Builds a CUDA program with the test compiler (tools/cuda-compile): code
# objects for each architecture (default gfx90a) embedded, CPU twins of its
# kernels, linked with the support library and the runtime library (default
# libquorvane). The program lands in the build tree's bin/; the target of the
# same name builds it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The interpreter itself rather than a version manager's shim in front of
# it, which costs more CPU time than a small compile step: every program
# runs the script once.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
                OUTPUT_VARIABLE QUORVANE_CUDA_COMPILE_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT QUORVANE_CUDA_COMPILE_PYTHON)
  set(QUORVANE_CUDA_COMPILE_PYTHON ${Python3_EXECUTABLE})
endif()

function(quorvane_add_cuda_program)
  cmake_parse_arguments(P "" "NAME;RUNTIME_LIBRARY" "SOURCES;ARCHS" ${ARGN})
  if(NOT P_ARCHS)
    set(P_ARCHS gfx90a)
  endif()
  if(NOT P_RUNTIME_LIBRARY)
    set(P_RUNTIME_LIBRARY quorvane)
  endif()
  list(JOIN P_ARCHS , archs)
  list(TRANSFORM P_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]" OUTPUT_VARIABLE sources)
  set(output ${QUORVANE_BIN_DIR}/${P_NAME})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${QUORVANE_CUDA_COMPILE_PYTHON} ${QUORVANE_CUDA_COMPILE} --arch ${archs} --build-dir ${CMAKE_BINARY_DIR}
            --support-library $<TARGET_FILE:qvcc_support> --twin-tool $<TARGET_FILE:qvcc_twin_variables>
            --runtime-library $<TARGET_FILE:${P_RUNTIME_LIBRARY}>
            ${sources} -o ${output}
    DEPENDS ${sources} ${QUORVANE_CUDA_COMPILE} ${QUORVANE_CUDA_COMPILE_HEADERS} qvcc_support qvcc_twin_variables
            ${P_RUNTIME_LIBRARY}
    COMMENT "Building CUDA program ${P_NAME} for ${archs}"
    VERBATIM)
  add_custom_target(${P_NAME} ALL DEPENDS ${output})
endfunction()

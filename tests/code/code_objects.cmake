# quorvane_code_object(OUTPUT_VARIABLE var SOURCE file.cu ARCH gfxNNN [DIRECTORY dir])
# Adds the build step that compiles a test kernel source into a code object
# for one architecture (see compile_code_object.cmake) and sets var to the
# object's path in the build tree. Objects are shared between build
# directories through the device code cache (QUORVANE_DEVICE_CODE_CACHE).
set(QUORVANE_CODE_OBJECT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/compile_code_object.cmake)
set(QUORVANE_TEST_KERNEL_DIR ${CMAKE_CURRENT_LIST_DIR}/kernels)

function(quorvane_code_object)
  cmake_parse_arguments(C "" "OUTPUT_VARIABLE;SOURCE;ARCH;DIRECTORY" "" ${ARGN})
  if(NOT C_DIRECTORY)
    set(C_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/code_objects)
  endif()
  get_filename_component(base ${C_SOURCE} NAME_WE)
  set(output ${C_DIRECTORY}/${base}-${C_ARCH}.o)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${C_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -DCLANG=${QUORVANE_LLVM_clang} -DLLC=${QUORVANE_LLVM_llc}
            -DSOURCE=${C_SOURCE} -DARCH=${C_ARCH} -DOUTPUT=${output} -DCACHE_DIR=${QUORVANE_DEVICE_CODE_CACHE}
            -DROOT=${PROJECT_SOURCE_DIR} -P ${QUORVANE_CODE_OBJECT_SCRIPT}
    DEPENDS ${C_SOURCE} ${QUORVANE_TEST_KERNEL_DIR}/kernel_information.h
            ${PROJECT_SOURCE_DIR}/tools/cuda-compile/include/qvcc/kernel_information.h ${QUORVANE_CODE_OBJECT_SCRIPT}
            ${PROJECT_SOURCE_DIR}/devlib/device_code_cache.cmake
    COMMENT "Compiling code object ${base} for ${C_ARCH}"
    VERBATIM)
  set(${C_OUTPUT_VARIABLE} ${output} PARENT_SCOPE)
endfunction()

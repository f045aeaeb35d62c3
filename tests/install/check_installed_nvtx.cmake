# Builds NVTX-annotated programs against the headers installed in PREFIX as
# users build them: a C and C++ program linked with
# -lquorvane_ToolsExt, the same with NVTX_DISABLE and no library, and a CUDA
# program built by the test compiler (cuda-compile). All run on the
# simulated GPU through scripts/sim-run.
include(${CMAKE_CURRENT_LIST_DIR}/fresh_work_directory.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/installed_programs.cmake)

set(counted "^strings 0 1 0\npush 0 0 pop 0 0 -1\nranges 0 0\n$")
# Without the library: null handles, 0 ids and no push/pop tracking (-2).
set(disabled "^strings 0 0 0\npush -2 -2 pop -2 -2 -2\nranges 0 0\n$")
foreach(language c c++)
  compiler_of(${language} compiler)
  set(program ${WORK_DIR}/nvtx-${language})
  build_program(${program} ${compiler} -x ${language} ${SOURCE} -Wall -Werror -I ${PREFIX}/include
                -L ${PREFIX}/lib -lquorvane_ToolsExt -Wl,-rpath,${PREFIX}/lib)
  run_program(${program} "${counted}")
  set(program ${WORK_DIR}/nvtx-disabled-${language})
  build_program(${program} ${compiler} -x ${language} -DNVTX_DISABLE ${SOURCE} -Wall -Werror -I ${PREFIX}/include)
  run_program(${program} "${disabled}")
endforeach()

set(program ${WORK_DIR}/nvtx-cuda)
build_program(${program} ${PYTHON} ${CUDA_COMPILE} --build-dir ${BUILD_DIR} -I ${PREFIX}/include
              -L ${PREFIX}/lib -lquorvane_ToolsExt --runtime-library ${PREFIX}/lib/libquorvane.so ${CUDA_SOURCE})
run_program(${program} "^nvtx cuda program: 4096 values scaled, push 0 pop 0\n$")
file(REMOVE_RECURSE ${WORK_DIR})

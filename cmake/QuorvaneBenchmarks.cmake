# quorvane_add_benchmark(NAME n SOURCES f... [LIBS t...])
# Benchmarks run on the simulated platform through scripts/bench.
find_package(benchmark REQUIRED)

add_custom_target(quorvane_benchmarks)

# The shared main (and, for programs with a main of their own, the function
# it calls): a run in which any benchmark ended with an error exits non-zero.
add_library(quorvane_bench_main STATIC ${CMAKE_SOURCE_DIR}/bench/run_benchmarks.cpp
  ${CMAKE_SOURCE_DIR}/bench/benchmark_main.cpp)
target_link_libraries(quorvane_bench_main PUBLIC benchmark::benchmark)

function(quorvane_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} quorvane_bench_main benchmark::benchmark Threads::Threads)
  # For the helpers shared by benchmarks (same_run_baseline.h).
  target_include_directories(${B_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  add_dependencies(quorvane_benchmarks ${B_NAME})
endfunction()

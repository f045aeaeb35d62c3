# quorvane_add_test(NAME n SOURCES f... [LIBS t...] [LABELS l...] [SIM] [ASAN])
#
# One GoogleTest program, registered as one CTest test. Every test finds the
# platform libraries (libhsa-runtime64, libhsakmt) in the simulated platform's
# directory, since libquorvane links them by soname; SIM tests also preload the
# simulated device nodes, so the runtime sees a GPU. Without SIM a test runs on
# a machine without /dev/kfd. ASAN marks a test that commits no fixed-address
# region and so can run under AddressSanitizer.
find_package(GTest REQUIRED)

add_custom_target(quorvane_asan_tests)

# quorvane_compile_as_test_code(TARGET)
#
# Test code is built for a short build rather than for speed. Code generation
# at -O2 with full debug information takes two thirds of a test object's
# compile time, so in an optimised build the target's sources below tests/
# get -Og, and line tables only (-g1: backtraces and sanitizer reports keep
# their files, lines and inlined frames; a Debug build keeps everything for
# stepping through a test). The sanitizers instrument it all the same.
# Sources from the libraries that a test compiles in keep the build's flags,
# so what is under test runs as built. The test options are the target's, so
# that its test sources can be compiled in batches (a unity build leaves out
# every source with options of its own).
function(quorvane_compile_as_test_code target)
  if(NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(test_options -Og)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    list(APPEND test_options -g1)
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(build_options UNIX_COMMAND "${CMAKE_CXX_FLAGS_${config}}")
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0)
      continue()
    endif()
    # The build's flags again, after the target's (once: several tests of a
    # folder may compile the same source).
    get_source_file_property(restored ${source} QUORVANE_BUILD_FLAGS_RESTORED)
    if(NOT restored)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS ${build_options})
      set_property(SOURCE ${source} PROPERTY QUORVANE_BUILD_FLAGS_RESTORED ON)
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE ${test_options})
endfunction()

# quorvane_add_test_support(NAME n SOURCES f... [LIBS t...])
#
# Helper code that several test programs share (fixtures, writers, gates),
# compiled once. An object library: a program that names it in its LIBS
# links every object, test environments and registrations included, just as
# if it listed the sources itself, and gets LIBS and the folder's headers.
function(quorvane_add_test_support)
  cmake_parse_arguments(S "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${S_NAME} OBJECT ${S_SOURCES})
  # Built only for the programs that use it (the AddressSanitizer build
  # builds a few).
  set_target_properties(${S_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  target_link_libraries(${S_NAME} PUBLIC ${S_LIBS} GTest::gmock Threads::Threads)
  target_include_directories(${S_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  quorvane_compile_as_test_code(${S_NAME})
  quorvane_unity_build(${S_NAME} 16)
endfunction()

function(quorvane_add_test)
  cmake_parse_arguments(T "SIM;ASAN" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  # In the AddressSanitizer build the other tests still exist as targets (so
  # folder CMake files can refer to them) but are neither built by default nor
  # run.
  set(asan_skipped OFF)
  if(QUORVANE_SANITIZE STREQUAL "address" AND NOT T_ASAN)
    set(asan_skipped ON)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(asan_skipped)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  quorvane_compile_as_test_code(${T_NAME})
  quorvane_unity_build(${T_NAME} 16)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

  set(labels ${T_LABELS})
  set(env "LD_LIBRARY_PATH=${QUORVANE_SIM_LIB_DIR}"
          "QUORVANE_TEST_BINARY_DIR=${CMAKE_BINARY_DIR}"
          "QUORVANE_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_SIM)
    list(APPEND labels sim)
    set(preload $<TARGET_FILE:qvsim_preload>)
    if(QUORVANE_SANITIZE STREQUAL "address")
      # The sanitizer's runtime must come first among preloaded objects.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                      OUTPUT_VARIABLE asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(preload "${asan_rt}:${preload}")
    endif()
    list(APPEND env "LD_PRELOAD=${preload}")
    add_dependencies(${T_NAME} qvsim_preload)
  else()
    list(APPEND labels unit)
  endif()
  if(T_ASAN)
    list(APPEND labels asan)
    add_dependencies(quorvane_asan_tests ${T_NAME})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}")
  if(asan_skipped)
    set_tests_properties(${T_NAME} PROPERTIES DISABLED ON)
  elseif(NOT "slow" IN_LIST labels)
    set_property(DIRECTORY APPEND PROPERTY QUORVANE_QUICK_TESTS ${T_NAME})
  endif()
endfunction()

# quorvane_add_delays_run(TEST...)
#
# Registers each named test of this folder a second time, as <name>_delays
# with the label `delays`, on a simulated GPU whose packet processors pause
# at random before each AQL packet starts and before it completes
# (QVSIM_RANDOM_DELAYS, see sim/README.md). Work that the queue rules leave
# unordered then finishes in varying orders, so a test that passes only in
# one of them fails here. Call it after the test's own properties are set:
# the copy takes its environment, labels and timeout.
set(QUORVANE_TEST_RANDOM_DELAYS "200,1" CACHE STRING
    "QVSIM_RANDOM_DELAYS of the delays runs: longest pause in microseconds, seed")

function(quorvane_add_delays_run)
  foreach(name IN LISTS ARGN)
    if(NOT TEST ${name})
      message(FATAL_ERROR "quorvane_add_delays_run: no test ${name} in this folder")
    endif()
    get_test_property(${name} ENVIRONMENT env)
    get_test_property(${name} LABELS labels)
    get_test_property(${name} TIMEOUT timeout)
    get_test_property(${name} DISABLED disabled)
    add_test(NAME ${name}_delays COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    list(APPEND env "QVSIM_RANDOM_DELAYS=${QUORVANE_TEST_RANDOM_DELAYS}")
    # One delays run per suite: the AddressSanitizer build keeps its own.
    list(REMOVE_ITEM labels asan)
    list(APPEND labels delays)
    set_tests_properties(${name}_delays PROPERTIES ENVIRONMENT "${env}" LABELS "${labels}")
    if(timeout)
      set_tests_properties(${name}_delays PROPERTIES TIMEOUT ${timeout})
    endif()
    if(disabled OR QUORVANE_SANITIZE STREQUAL "address")
      set_tests_properties(${name}_delays PROPERTIES DISABLED ON)
    endif()
  endforeach()
endfunction()

# quorvane_add_valgrind_check(TEST t TOOLS tool...)
#
# With QUORVANE_VALGRIND_TESTS, runs test `t` once under each valgrind tool
# through scripts/valgrind, with the test's own command and environment: a
# report that scripts/valgrind.supp does not explain fails the check. Label
# `valgrind`; registered only on request because each run takes minutes.
function(quorvane_add_valgrind_check)
  cmake_parse_arguments(V "" "TEST" "TOOLS" ${ARGN})
  if(NOT QUORVANE_VALGRIND_TESTS)
    return()
  endif()
  if(NOT QUORVANE_SANITIZE STREQUAL "")
    # The sanitizers' own caches race by design, inside every instrumented
    # function, and AddressSanitizer cannot run under valgrind at all.
    message(WARNING "QUORVANE_VALGRIND_TESTS needs a build without sanitizers; ${V_TEST} not checked")
    return()
  endif()
  find_program(QUORVANE_VALGRIND valgrind REQUIRED)
  foreach(tool IN LISTS V_TOOLS)
    add_test(NAME valgrind_${tool}_${V_TEST}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/valgrind ${tool} --ctest ${V_TEST} --build-dir ${CMAKE_BINARY_DIR})
    set_tests_properties(valgrind_${tool}_${V_TEST} PROPERTIES LABELS valgrind TIMEOUT 3600)
  endforeach()
endfunction()

# quorvane_add_valgrind_checks(DIRECTORY d...)
#
# The same under helgrind and DRD for every test declared in the folders
# below each `d`, except those labelled slow.
function(quorvane_add_valgrind_checks)
  cmake_parse_arguments(V "" "" "DIRECTORY" ${ARGN})
  foreach(top IN LISTS V_DIRECTORY)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${top}/CMakeLists.txt)
    foreach(list_file IN LISTS lists)
      get_filename_component(dir ${list_file} DIRECTORY)
      get_property(tests DIRECTORY ${dir} PROPERTY QUORVANE_QUICK_TESTS)
      foreach(test IN LISTS tests)
        quorvane_add_valgrind_check(TEST ${test} TOOLS helgrind drd)
      endforeach()
    endforeach()
  endforeach()
endfunction()

# quorvane_add_test(NAME n SOURCES f... [LIBS t...] [LABELS l...] [SIM] [ASAN]
#                   [PROGRAM p] [EXCLUDE c...])
#
# One CTest test, run by a GoogleTest program. Every test finds the platform
# libraries (libhsa-runtime64, libhsakmt) in the simulated platform's
# directory, since libquorvane links them by soname; SIM tests also preload the
# simulated device nodes, so the runtime sees a GPU. Without SIM a test runs on
# a machine without /dev/kfd. ASAN marks a test that commits no fixed-address
# region and so can run under AddressSanitizer.
#
# Without PROGRAM the test is a program of its own, named n. With PROGRAM,
# the tests that name the same p share one program (target p): each
# GoogleTest program parses GoogleTest and the runtime's headers and is
# linked once, and its sources compile in a few batches, so a few programs
# build much faster than many. The program links every test's LIBS and is
# set up for the simulated GPU, or built in the AddressSanitizer build, when
# one of its tests asks for it. Settings on the target (definitions, include
# directories, dependencies) are p's and reach every source in it, as do
# test environments that a library in LIBS registers, so a test that needs
# its own stays in a program of its own. Each test still runs in a process
# of its own and runs exactly the suites its sources define: its command is
# p with a --gtest_filter read from them at configure time (so the folder is
# configured again when one of them changes), and a suite that two tests of
# a program define is refused.
#
# EXCLUDE names GoogleTest cases (patterns as --gtest_filter takes them) that
# this run leaves out: a case whose machine the run does not describe (a
# second GPU), or one that another test of the program runs. A case that
# cannot happen in a run is left out of it rather than skipped there, so
# that every case a run reports has asserted.
find_package(GTest REQUIRED)
# Test programs link with gold where the toolchain has it: half the time of
# the default linker, for a hundred programs a build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=gold QUORVANE_TEST_LINKS_WITH_GOLD)

# Settings of the simulated GPU for every test that runs on it: strict fence
# scopes (sim/README.md), so that a packet whose results reach the host or
# another agent without a system-scope release fails as a stale read would.
set(QUORVANE_TEST_SIM_ENVIRONMENT "QVSIM_STRICT_SCOPES=1")

add_custom_target(quorvane_asan_tests)

# quorvane_compile_as_test_code(TARGET)
#
# Test code is built for a short build rather than for speed. Code generation
# at -O2 with full debug information takes two thirds of a test object's
# compile time, so in an optimised build the target's sources below tests/
# get -Og, and line tables only (-g1: backtraces and sanitizer reports keep
# their files, lines and inlined frames; a Debug build keeps everything for
# stepping through a test). The checking builds leave their checks to the
# libraries under test, which keep them: instrumenting the tests' own code
# took a third of each such build. There test code compiles exactly as in the
# default build, so that its objects come from the compiler cache the default
# build filled (scripts/test builds that first); the sanitizers' runtimes
# still watch every allocation and call the tests make.
# Sources from the libraries that a test compiles in keep the build's flags
# and checks, so what is under test runs as built. The test options are the target's, so
# that its test sources can be compiled in batches (a unity build leaves out
# every source with options of its own).
function(quorvane_compile_as_test_code target)
  if(NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(test_options -Og)
  # GCC collects its garbage once its heap has grown by ggc-min-expand
  # percent over ggc-min-heapsize (in kB): a test source, batched and with
  # the precompiled test header, starts large and collected often, a tenth
  # of its compile. These let it grow to about a gigabyte first.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND test_options --param=ggc-min-expand=400 --param=ggc-min-heapsize=1048576)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    list(APPEND test_options -g1)
  endif()
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(build_options UNIX_COMMAND "${CMAKE_CXX_FLAGS_${config}}")
  # The checking build's options go, once (a shared program's tests each
  # come here); the library sources compiled in get them back below.
  get_target_property(unchecked ${target} QUORVANE_TEST_CODE_UNCHECKED)
  if(NOT unchecked)
    quorvane_leave_unchecked(${target})
    set_target_properties(${target} PROPERTIES QUORVANE_TEST_CODE_UNCHECKED ON)
  endif()
  if(QUORVANE_SANITIZE)
    list(APPEND build_options ${QUORVANE_SANITIZER_COMPILE_OPTIONS})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    # Test sources, and those that the tests' build writes (probes of the
    # public headers).
    string(FIND "${path}" "${PROJECT_SOURCE_DIR}/tests/" at)
    string(FIND "${path}" "${PROJECT_BINARY_DIR}/tests/" generated_at)
    if(at EQUAL 0 OR generated_at EQUAL 0)
      continue()
    endif()
    # The build's flags again, after the target's (once: several tests of a
    # program may compile the same source). Set where the target is made,
    # which a test of another folder may join.
    get_source_file_property(restored ${source} TARGET_DIRECTORY ${target} QUORVANE_BUILD_FLAGS_RESTORED)
    if(NOT restored)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${build_options})
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY QUORVANE_BUILD_FLAGS_RESTORED ON)
    endif()
  endforeach()
  target_compile_options(${target} PRIVATE ${test_options})
endfunction()

# quorvane_precompile_test_header(TARGET)
#
# Every GoogleTest source parses GoogleTest and GoogleMock, about two seconds
# of each compile with GCC, more than most tests' own code takes: the target's
# test sources take them from one header precompiled for all test programs
# (quorvane_test_header). It is compiled as test code is, with the options
# the programs' test sources have. Sources from the libraries compiled into a
# test keep the build's options and go without it (the header tests turn it
# off: they include each header on its own).
set(QUORVANE_TEST_HEADER_DEFINITIONS __STDC_CONSTANT_MACROS __STDC_FORMAT_MACROS __STDC_LIMIT_MACROS)
function(quorvane_precompile_test_header target)
  if(NOT TARGET quorvane_test_header)
    add_library(quorvane_test_header OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_header.cpp)
    # Compiled as the programs' sources are: position-independent as the
    # compiler makes executables' code (a header precompiled with -fPIC is
    # refused for them).
    set_target_properties(quorvane_test_header PROPERTIES EXCLUDE_FROM_ALL ON POSITION_INDEPENDENT_CODE OFF)
    target_link_libraries(quorvane_test_header PRIVATE GTest::gmock)
    target_compile_definitions(quorvane_test_header PRIVATE ${QUORVANE_TEST_HEADER_DEFINITIONS})
    target_precompile_headers(quorvane_test_header PRIVATE
                              "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
                              "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
    quorvane_compile_as_test_code(quorvane_test_header)
  endif()
  target_precompile_headers(${target} REUSE_FROM quorvane_test_header)
  # The definitions LLVM's users compile with, on every program: the
  # compiler takes a precompiled header only where the macros it saw are
  # defined alike (and C++ needs none of them).
  target_compile_definitions(${target} PRIVATE ${QUORVANE_TEST_HEADER_DEFINITIONS})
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
  # Linked into test programs only, and compiled as their sources are (the
  # precompiled test header fits both).
  set_target_properties(${S_NAME} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  # Built only for the programs that use it (the AddressSanitizer build
  # builds a few).
  set_target_properties(${S_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  target_link_libraries(${S_NAME} PUBLIC ${S_LIBS} GTest::gmock Threads::Threads)
  target_include_directories(${S_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  quorvane_compile_as_test_code(${S_NAME})
  quorvane_precompile_test_header(${S_NAME})
  quorvane_unity_build(${S_NAME} 16)
endfunction()

# quorvane_test_suite_filter(OUTPUT_VARIABLE v SUITES_VARIABLE s SOURCES f...)
#
# The --gtest_filter patterns that select the tests the sources define, in v,
# and the suites they define, in s. Parameterised suites are selected through
# their instantiations (Prefix/Suite.*), typed ones by their numbered names.
function(quorvane_test_suite_filter)
  cmake_parse_arguments(F "" "OUTPUT_VARIABLE;SUITES_VARIABLE" "SOURCES" ${ARGN})
  set(space "[ \t\r\n]*")
  set(name "([A-Za-z0-9_]+)")
  set(definition "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P)\\(${space}${name}${space},${space}${name}")
  set(patterns)
  set(suites)
  foreach(source IN LISTS F_SOURCES)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(source MATCHES "^\\$<" OR NOT path MATCHES "\\.(cpp|cc)$")
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} text)
    string(REGEX MATCHALL "${definition}" found "${text}")
    foreach(match IN LISTS found)
      string(REGEX MATCH "${definition}" match "${match}")
      set(macro ${CMAKE_MATCH_2})
      set(first ${CMAKE_MATCH_3})
      if(macro STREQUAL "INSTANTIATE_TEST_SUITE_P")
        list(APPEND patterns "${first}/${CMAKE_MATCH_4}.*")
      elseif(macro STREQUAL "INSTANTIATE_TYPED_TEST_SUITE_P")
        list(APPEND patterns "${first}/${CMAKE_MATCH_4}/*")
      else()
        list(APPEND suites ${first})
        if(macro MATCHES "^TEST(_F)?$")
          list(APPEND patterns "${first}.*")
        elseif(macro STREQUAL "TYPED_TEST")
          list(APPEND patterns "${first}/*")
        endif()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES patterns)
  list(REMOVE_DUPLICATES suites)
  set(${F_OUTPUT_VARIABLE} ${patterns} PARENT_SCOPE)
  set(${F_SUITES_VARIABLE} ${suites} PARENT_SCOPE)
endfunction()

# quorvane_add_test_program(NAME p LIBS t... SIM ASAN)
#
# The GoogleTest program behind quorvane_add_test: created by the first test
# that names it; a later one adds its libraries and needs.
function(quorvane_add_test_program)
  cmake_parse_arguments(P "SIM;ASAN" "NAME" "LIBS" ${ARGN})
  if(NOT TARGET ${P_NAME})
    add_executable(${P_NAME})
    # In the AddressSanitizer build the other programs still exist as
    # targets (so folder CMake files can refer to them) but are not built by
    # default.
    if(QUORVANE_SANITIZE STREQUAL "address")
      set_target_properties(${P_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(QUORVANE_TEST_LINKS_WITH_GOLD)
      target_link_options(${P_NAME} PRIVATE -fuse-ld=gold)
    endif()
    target_link_libraries(${P_NAME} PRIVATE GTest::gtest_main GTest::gmock Threads::Threads)
    quorvane_unity_build(${P_NAME} 16)
    quorvane_precompile_test_header(${P_NAME})
  endif()
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  if(P_SIM)
    add_dependencies(${P_NAME} qvsim_preload)
  endif()
  if(P_ASAN)
    set_target_properties(${P_NAME} PROPERTIES EXCLUDE_FROM_ALL OFF)
    add_dependencies(quorvane_asan_tests ${P_NAME})
  endif()
endfunction()

function(quorvane_add_test)
  cmake_parse_arguments(T "SIM;ASAN" "NAME;PROGRAM" "SOURCES;LIBS;LABELS;EXCLUDE" ${ARGN})
  set(program_flags)
  foreach(flag SIM ASAN)
    if(T_${flag})
      list(APPEND program_flags ${flag})
    endif()
  endforeach()
  if(T_PROGRAM)
    set(program ${T_PROGRAM})
    quorvane_test_suite_filter(OUTPUT_VARIABLE patterns SUITES_VARIABLE suites SOURCES ${T_SOURCES})
    if(NOT patterns)
      message(FATAL_ERROR "Test ${T_NAME}: no GoogleTest suite found in ${T_SOURCES}")
    endif()
    foreach(suite IN LISTS suites)
      get_property(owner GLOBAL PROPERTY QUORVANE_TEST_SUITE_${program}_${suite})
      if(owner)
        message(FATAL_ERROR "Tests ${owner} and ${T_NAME} both define suite ${suite} in program ${program}")
      endif()
      set_property(GLOBAL PROPERTY QUORVANE_TEST_SUITE_${program}_${suite} ${T_NAME})
    endforeach()
    list(JOIN patterns ":" filter)
  else()
    set(program ${T_NAME})
    set(filter)
  endif()
  if(T_EXCLUDE)
    list(JOIN T_EXCLUDE ":" excluded)
    string(APPEND filter "-${excluded}")
  endif()
  set(command ${program})
  if(filter)
    list(APPEND command --gtest_filter=${filter})
  endif()
  quorvane_add_test_program(NAME ${program} LIBS ${T_LIBS} ${program_flags})
  # A source two tests of a program list (a shared helper) is compiled once.
  get_target_property(built ${program} SOURCES)
  if(built)
    list(REMOVE_ITEM T_SOURCES ${built})
  endif()
  target_sources(${program} PRIVATE ${T_SOURCES})
  # The precompiled test header is C++'s: a program with C sources goes
  # without it.
  list(FILTER T_SOURCES EXCLUDE REGEX "^\\$<")
  set(c_sources ${T_SOURCES})
  list(FILTER c_sources INCLUDE REGEX "\\.c$")
  if(c_sources)
    set_target_properties(${program} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  endif()
  quorvane_compile_as_test_code(${program})
  add_test(NAME ${T_NAME} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})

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
    list(APPEND env "LD_PRELOAD=${preload}" ${QUORVANE_TEST_SIM_ENVIRONMENT})
  else()
    list(APPEND labels unit)
  endif()
  if(T_ASAN)
    list(APPEND labels asan)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" ENVIRONMENT "${env}"
                       QUORVANE_TEST_COMMAND "${command}")
  if(QUORVANE_SANITIZE STREQUAL "address" AND NOT T_ASAN)
    set_tests_properties(${T_NAME} PROPERTIES DISABLED ON)
  elseif(NOT "slow" IN_LIST labels)
    set_property(DIRECTORY APPEND PROPERTY QUORVANE_QUICK_TESTS ${T_NAME})
  endif()
endfunction()

# quorvane_add_delays_run(TEST...)
#
# Registers each named test of this folder a second time, as <name>_delays
# with the label `delays`, on a simulated GPU whose engines pause at random:
# the packet processors before each AQL packet starts and before it
# completes, the SDMA engines before a doorbell's work and before each
# completion (QVSIM_RANDOM_DELAYS, see sim/README.md). Work that the queue
# rules leave unordered then finishes in varying orders, so a test that
# passes only in one of them fails here. Call it after the test's own properties are set:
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
    get_test_property(${name} QUORVANE_TEST_COMMAND command)
    if(NOT command)
      set(command ${name})
    endif()
    add_test(NAME ${name}_delays COMMAND ${command} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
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

# quorvane_add_valgrind_run(TEST t TOOL tool [NAME n] [FILTER f])
#
# Runs test `t` under a valgrind tool as test `t`_`tool` (or `n`), label
# `slow`; FILTER narrows it to the googletest cases `f`. The caller decides
# the builds it suits.
function(quorvane_add_valgrind_run)
  cmake_parse_arguments(V "" "TEST;TOOL;NAME;FILTER" "" ${ARGN})
  find_program(QUORVANE_VALGRIND valgrind)
  if(NOT QUORVANE_VALGRIND)
    message(STATUS "valgrind not found: ${V_TEST} is not checked under ${V_TOOL} (scripts/setup installs it)")
    return()
  endif()
  if(NOT V_NAME)
    set(V_NAME ${V_TEST}_${V_TOOL})
  endif()
  set(filter)
  if(V_FILTER)
    set(filter --gtest_filter=${V_FILTER})
  endif()
  add_test(NAME ${V_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/valgrind ${V_TOOL} --ctest ${V_TEST} --build-dir ${CMAKE_BINARY_DIR} ${filter})
  set_tests_properties(${V_NAME} PROPERTIES LABELS slow TIMEOUT 900)
endfunction()

# quorvane_add_thread_check(TEST t TOOL helgrind|drd [NAME n] [FILTER f])
#
# In every build without sanitizers that carries the race annotations, runs
# test `t` under one of valgrind's thread checkers (quorvane_add_valgrind_run):
# a short standing check, so that an unannotated hand-off shows in the
# regular runs and not only in the full valgrind checks.
function(quorvane_add_thread_check)
  if(NOT QUORVANE_SANITIZE STREQUAL "" OR NOT QUORVANE_RACE_ANNOTATIONS)
    return()
  endif()
  quorvane_add_valgrind_run(${ARGN})
endfunction()

# quorvane_add_memory_check(TEST t [NAME n] [FILTER f])
#
# In every build without sanitizers, runs test `t` under memcheck
# (quorvane_add_valgrind_run): for a read of freed memory that leaves no
# other trace, such as a flag that still holds its last value.
function(quorvane_add_memory_check)
  if(NOT QUORVANE_SANITIZE STREQUAL "")
    return()
  endif()
  quorvane_add_valgrind_run(${ARGN} TOOL memcheck)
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

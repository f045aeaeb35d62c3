# Compiler settings shared by every target of the project.

find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_CCACHE)
  # The compiler cache takes a compile's headers from the dependency file the
  # compiler writes anyway (depend mode) rather than running the
  # preprocessor before each compile it lacks, a second each for the tests;
  # hashes each header once rather than for every compile that reads it
  # (inode cache: the tests' precompiled header is 100 MB); and keeps
  # compiles that use a precompiled header (the sloppiness: nothing here
  # reads __DATE__ or __TIME__).
  set(QUORVANE_COMPILER_LAUNCHER env CCACHE_DEPEND=1 CCACHE_INODECACHE=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${QUORVANE_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORVANE_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVANE_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra)
# Only symbols marked for export leave a shared library; this keeps the
# statically linked LLVM containers and internal classes private.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Checking builds. The runtime commits memory at fixed addresses
# (0x40000000000 and up) that AddressSanitizer's shadow memory already owns,
# and ThreadSanitizer's layout collides with every region, so: UBSan checks the
# whole suite, ASan only the tests marked safe for it, and valgrind covers the
# threaded engine (scripts/valgrind).
set(QUORVANE_SANITIZE "" CACHE STRING "Checking build: empty, 'undefined' or 'address'")
set_property(CACHE QUORVANE_SANITIZE PROPERTY STRINGS "" undefined address)
# QUORVANE_SANITIZER_COMPILE_OPTIONS: what a checking build adds to every
# compile; test code goes without them (quorvane_compile_as_test_code).
set(QUORVANE_SANITIZER_COMPILE_OPTIONS)
if(QUORVANE_SANITIZE STREQUAL "undefined")
  # Enumeration checks are off: C applications may pass any integer through
  # an enumeration parameter, and the entry points range-check such values
  # themselves (that is what their error paths are for).
  set(QUORVANE_SANITIZER_COMPILE_OPTIONS -fsanitize=undefined -fno-sanitize=enum -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined)
elseif(QUORVANE_SANITIZE STREQUAL "address")
  set(QUORVANE_SANITIZER_COMPILE_OPTIONS -fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
elseif(NOT QUORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVANE_SANITIZE must be empty, 'undefined' or 'address'")
endif()
# A checking build's reports need files and lines only: line tables (-g1)
# rather than full debug information cut a third of its compile time. The
# UBSan build also compiles with -Og rather than -O2, another third: it looks
# for faults, not speed, and the default build runs the suite at the
# optimisation users build. (The ASan build keeps -O2: at -Og the sanitizer's
# runtime reports its own write to the stack after a thread's cancellation
# unwinds the runtime's frames, a fault of that runtime.) Added after the
# build type's flags rather than written over them, so that those read as in
# the default build.
if(QUORVANE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  if(QUORVANE_SANITIZE STREQUAL "undefined")
    list(APPEND QUORVANE_SANITIZER_COMPILE_OPTIONS -Og)
  endif()
  list(APPEND QUORVANE_SANITIZER_COMPILE_OPTIONS -g1)
endif()
add_compile_options(${QUORVANE_SANITIZER_COMPILE_OPTIONS})

# quorvane_leave_unchecked(TARGET...)
#
# The simulated platform and the test compiler's tools stand in for what a
# user's machine provides, and tests' own code is not what they test: a
# checking build looks for faults in the libraries under test. These targets
# compile exactly as in the default build, without the checking build's
# options, so that their objects come from the compiler cache the default
# build filled (scripts/test builds that first). The sanitizers' runtimes
# still intercept the allocations and memory copies they make.
function(quorvane_leave_unchecked)
  if(NOT QUORVANE_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(options)
      list(REMOVE_ITEM options ${QUORVANE_SANITIZER_COMPILE_OPTIONS})
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif()
  endforeach()
endfunction()

# Unity builds: most of the runtime's, the simulated platform's and the tests'
# source files are short, so parsing the headers they share (LLVM containers,
# GoogleTest, the runtime's own) costs more than compiling them. Compiled in
# batches, each header is parsed once per batch. Turn it off for quick
# incremental edits of one file.
option(QUORVANE_UNITY_BUILD "Compile the host sources of the runtime, simulated platform and tests in batches" ON)

# quorvane_unity_build(TARGET BATCH_SIZE)
#
# Compiles the target's sources in batches of BATCH_SIZE when
# QUORVANE_UNITY_BUILD is on. A batch is one translation unit: a source file
# whose internal names, file-scope using-directives or macros would meet
# another file's is kept out with SKIP_UNITY_BUILD_INCLUSION.
function(quorvane_unity_build target batch_size)
  if(QUORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
  endif()
endfunction()

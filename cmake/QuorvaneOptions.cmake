# Compiler settings shared by every target of the project.

find_program(QUORVANE_CCACHE ccache)
if(QUORVANE_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUORVANE_CCACHE})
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
if(QUORVANE_SANITIZE STREQUAL "undefined")
  # Enumeration checks are off: C applications may pass any integer through
  # an enumeration parameter, and the entry points range-check such values
  # themselves (that is what their error paths are for).
  add_compile_options(-fsanitize=undefined -fno-sanitize=enum -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=undefined)
elseif(QUORVANE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
elseif(NOT QUORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUORVANE_SANITIZE must be empty, 'undefined' or 'address'")
endif()
# A checking build's reports need files and lines only: line tables (-g1)
# rather than full debug information cut a third of its compile time.
if(QUORVANE_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(language C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${language}_FLAGS_RELWITHDEBINFO
           "${CMAKE_${language}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

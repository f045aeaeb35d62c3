# Installs BUILD_DIR into a fresh PREFIX; included by the installation checks.
# PRELUDES, when given, names the architectures whose device-header preludes
# are precompiled (NONE for none): the checks that compile nothing at run time
# leave out that part of the installation's time.
file(REMOVE_RECURSE ${PREFIX})
if(DEFINED PRELUDES)
  if(PRELUDES STREQUAL "NONE")
    set(ENV{QUORVANE_INSTALL_PRELUDES} "")
  else()
    set(ENV{QUORVANE_INSTALL_PRELUDES} "${PRELUDES}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

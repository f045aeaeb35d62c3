# QUORVANE_PYTHON: the Python 3 interpreter that the test compiler and the
# tests' table checks run under.
#
# The interpreter itself rather than a version manager's shim in front of it
# (Python3_EXECUTABLE may name either): a shim costs more CPU time than a
# small compile step, and every program the test compiler builds starts the
# script once. Finding the interpreter starts Python, which behind a shim
# takes a good part of a second, so the answer is kept in the cache and asked
# again only when Python3_EXECUTABLE names another program.
include_guard(GLOBAL)

find_program(Python3_EXECUTABLE NAMES python3 REQUIRED
             DOC "Python 3 interpreter, or a launcher of one, that the build's scripts run under")
if(NOT QUORVANE_PYTHON_FOUND_THROUGH STREQUAL Python3_EXECUTABLE)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c "import platform, sys; print(sys.executable); print(platform.python_version())"
    RESULT_VARIABLE status OUTPUT_VARIABLE answer ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REPLACE "\n" ";" answer "${answer}")
  list(LENGTH answer answer_length)
  if(NOT status EQUAL 0 OR NOT answer_length EQUAL 2)
    message(FATAL_ERROR "${Python3_EXECUTABLE} does not run as Python (status ${status}): ${error}")
  endif()
  list(GET answer 0 interpreter)
  list(GET answer 1 version)
  if(NOT version MATCHES "^3\\.")
    message(FATAL_ERROR "${Python3_EXECUTABLE} is Python ${version}; the build's scripts need Python 3")
  endif()
  # sys.executable is empty when Python cannot tell where it lies.
  if(NOT interpreter)
    set(interpreter ${Python3_EXECUTABLE})
  endif()
  set(QUORVANE_PYTHON ${interpreter} CACHE INTERNAL "The Python 3 interpreter the build's scripts run under")
  set(QUORVANE_PYTHON_FOUND_THROUGH ${Python3_EXECUTABLE} CACHE INTERNAL "What QUORVANE_PYTHON was found through")
  message(STATUS "Python ${version}: ${QUORVANE_PYTHON}")
endif()

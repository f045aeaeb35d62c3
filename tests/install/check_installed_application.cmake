# Builds a program against the installed tree in PREFIX as the README tells
# users to (-I PREFIX/include -L PREFIX/lib -lquorvane), as C and as C++,
# and one that calls runtime-compilation functions alone (-lquorvane_rtc,
# with the linker's --as-needed, which records only the libraries a program
# uses), and runs them on the simulated GPU through scripts/sim-run.
include(${CMAKE_CURRENT_LIST_DIR}/fresh_work_directory.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/installed_programs.cmake)

set(against_installation -I ${PREFIX}/include -L ${PREFIX}/lib -Wl,-rpath,${PREFIX}/lib)
foreach(language c c++)
  compiler_of(${language} compiler)
  set(program ${WORK_DIR}/application-${language})
  build_program(${program} ${compiler} -x ${language} ${SOURCE} ${against_installation} -lquorvane)
  run_program(${program} "devices: 1\nfirst: [^\n]*gfx90a")
endforeach()

set(program ${WORK_DIR}/rtc-application)
build_program(${program} ${C_COMPILER} ${RTC_SOURCE} ${against_installation} -Wl,--as-needed -lquorvane_rtc)
run_program(${program} "^runtime compilation 12\\.9: architectures\n$")
file(REMOVE_RECURSE ${WORK_DIR})

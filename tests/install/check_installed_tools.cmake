# Runs the utility programs installed in PREFIX on the simulated machine as a
# user runs them: each finds what it needs in the installed tree (veldodiag
# its runtime and the device libraries in PREFIX/lib, topoinfo HSAKMT along
# the library path, as it finds the system's).
function(run_installed expected)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QVSIM_TOPOLOGY=gpu\ name=gfx90a\;\ gpu\ name=gfx1100\;\ link\ 1\ 2
            --unset=QVSIM_DEVICE_NODES --unset=QVSIM_FAIL QVSIM_LIB_DIR=${SIM_LIB_DIR} ${SIM_RUN} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE error)
  if(NOT rc EQUAL 0 OR NOT error STREQUAL "" OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${ARGN} failed on the simulated machine (${rc}):\n${out}\n${error}\nexpected: ${expected}")
  endif()
endfunction()

run_installed("^Check driver\nCheck permissions\nCheck gpu-support\nCheck full-driver\nCheck p2p\nNo issues found\\.\n$"
              ${PREFIX}/bin/veldodiag)
run_installed("Node 2.*Engine ID GFXIP version: 11.0.0\n.*IO Link 1" ${PREFIX}/bin/topoinfo)

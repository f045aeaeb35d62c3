# The installation layout the toolchain expects: the prefix is the parent of
# the runtime library's directory; the LLVM tools the runtime starts lie in
# PREFIX/llvm/bin; ccmap.conf in PREFIX/share/veldo.
set(installed_libraries quorvane quorvane_devlib_twins quorvane_rtc quorvane_ToolsExt quorvane_profile_reader)
set(installed_programs quorvane_profiler veldodiag topoinfo devinfo)
# What an installation needs built, for the targets that lay one out.
add_custom_target(quorvane_installed)
add_dependencies(quorvane_installed ${installed_libraries} ${installed_programs} tessacc)
install(TARGETS ${installed_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(arch IN LISTS QUORVANE_DEVICE_ARCHITECTURES)
  install(TARGETS quorvane_${arch} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  add_dependencies(quorvane_installed quorvane_${arch})
endforeach()
# The per-architecture bitcode libraries, by which the toolchain knows the
# architectures it compiles for.
install(FILES ${QUORVANE_DEVICE_BITCODE_LIBRARIES} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/cuda/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quorvane ${CMAKE_SOURCE_DIR}/include/veldo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${CMAKE_SOURCE_DIR}/runtime/context/ccmap.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/veldo OPTIONAL)

foreach(tool clang opt llc llvm-dis llvm-link llvm-symbolizer)
  string(MAKE_C_IDENTIFIER ${tool} tool_var)
  if(QUORVANE_LLVM_${tool_var})
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/llvm/bin\")
      file(CREATE_LINK \"${QUORVANE_LLVM_${tool_var}}\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/llvm/bin/${tool}\" SYMBOLIC)")
  endif()
endforeach()

# Last, once the headers and tools are in place: each architecture's
# precompiled prelude of device headers, which run-time compiles without
# options of their own take instead of parsing the headers again. Built for
# the prefix the files lie in (under DESTDIR, a staged tree's preludes are
# not used once it moves: every compile checks them). Without one an
# architecture's compiles only take longer. QUORVANE_INSTALL_PRELUDES, when
# set in the environment, names the architectures to build them for (a
# semicolon-separated list, possibly empty).
install(CODE "
  set(prelude_architectures ${QUORVANE_DEVICE_ARCHITECTURES})
  if(DEFINED ENV{QUORVANE_INSTALL_PRELUDES})
    set(prelude_architectures \"\$ENV{QUORVANE_INSTALL_PRELUDES}\")
  endif()
  if(prelude_architectures)
    execute_process(COMMAND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/llvm/bin/tessacc\" --precompile-prelude
                            \"--cuda-path=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" \${prelude_architectures}
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(WARNING \"some architectures have no precompiled device-header prelude\")
    endif()
  endif()")

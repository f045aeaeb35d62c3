# The installation layout the toolchain expects: the prefix is the parent of
# the runtime library's directory; the LLVM tools the runtime starts lie in
# PREFIX/llvm/bin; ccmap.conf in PREFIX/share/veldo.
install(TARGETS quorvane quorvane_devlib_twins quorvane_rtc quorvane_ToolsExt quorvane_profile_reader
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(arch IN LISTS QUORVANE_DEVICE_ARCHITECTURES)
  install(TARGETS quorvane_${arch} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()
# The per-architecture bitcode libraries, by which the toolchain knows the
# architectures it compiles for.
install(FILES ${QUORVANE_DEVICE_BITCODE_LIBRARIES} DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS quorvane_profiler veldodiag topoinfo devinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/cuda/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/quorvane ${CMAKE_SOURCE_DIR}/include/veldo
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(FILES ${CMAKE_SOURCE_DIR}/runtime/core/ccmap.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/veldo OPTIONAL)

foreach(tool clang opt llc llvm-dis llvm-link llvm-symbolizer)
  string(MAKE_C_IDENTIFIER ${tool} tool_var)
  if(QUORVANE_LLVM_${tool_var})
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/llvm/bin\")
      file(CREATE_LINK \"${QUORVANE_LLVM_${tool_var}}\"
           \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/llvm/bin/${tool}\" SYMBOLIC)")
  endif()
endforeach()

# Lays out PREFIX as an installation of RUNTIME and RTC (and links to the
# device libraries beside RUNTIME) whose tools hand
# each run to $HOME/<tool>, and whose bitcode libraries name gfx1030 and
# gfx90a as the architectures it compiles for.
file(REMOVE_RECURSE ${PREFIX}/lib)
file(MAKE_DIRECTORY ${PREFIX}/lib ${PREFIX}/llvm/bin ${PREFIX}/include)
file(COPY ${RUNTIME} ${RTC} DESTINATION ${PREFIX}/lib)
# The device libraries, which the runtime's initialization loads from its
# own folder, may stay where they are built.
get_filename_component(library_dir ${RUNTIME} DIRECTORY)
file(GLOB device_libraries ${library_dir}/libquorvane_*.so)
foreach(library IN LISTS device_libraries)
  get_filename_component(name ${library} NAME)
  if(NOT name STREQUAL "libquorvane_rtc.so")
    file(CREATE_LINK ${library} ${PREFIX}/lib/${name} SYMBOLIC)
  endif()
endforeach()
file(TOUCH ${PREFIX}/lib/libquorvane_gfx1030.bc ${PREFIX}/lib/libquorvane_gfx90a.bc)
# A header the installation brings itself, which a caller's header of the
# same name must not shadow.
file(WRITE ${PREFIX}/include/installed.h "")
foreach(tool tessacc llvm-dis opt llc llvm-link llvm-symbolizer)
  file(WRITE ${PREFIX}/llvm/bin/${tool} "#!/bin/sh\nQUORVANE_STUB_TOOL=\"$0\" exec \"$HOME/${tool}\" \"$@\"\n")
  file(CHMOD ${PREFIX}/llvm/bin/${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

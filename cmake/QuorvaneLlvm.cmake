# LLVM 22's Support library (ADT containers, xxh3 hashing) is linked statically
# into libquorvane. llvm-config's compile flags are not taken: they turn off
# exceptions, which the runtime's error handling needs.
set(QUORVANE_LLVM_ROOT /usr/lib/llvm-22 CACHE PATH "Root of the LLVM 22 installation")
find_library(QUORVANE_LLVM_SUPPORT LLVMSupport PATHS ${QUORVANE_LLVM_ROOT}/lib NO_DEFAULT_PATH REQUIRED)
find_library(QUORVANE_LLVM_DEMANGLE LLVMDemangle PATHS ${QUORVANE_LLVM_ROOT}/lib NO_DEFAULT_PATH REQUIRED)

add_library(quorvane_llvm_support INTERFACE)
target_include_directories(quorvane_llvm_support SYSTEM INTERFACE ${QUORVANE_LLVM_ROOT}/include)
target_compile_definitions(quorvane_llvm_support INTERFACE
  __STDC_CONSTANT_MACROS __STDC_FORMAT_MACROS __STDC_LIMIT_MACROS)
target_link_libraries(quorvane_llvm_support INTERFACE
  ${QUORVANE_LLVM_SUPPORT} ${QUORVANE_LLVM_DEMANGLE} Threads::Threads ${CMAKE_DL_LIBS} rt m)
# Keep LLVM's symbols out of the dynamic symbol tables of our libraries, so an
# application that loads another LLVM (a GL driver, say) cannot clash with it.
target_link_options(quorvane_llvm_support INTERFACE "LINKER:--exclude-libs,ALL")

foreach(tool opt llc llvm-dis llvm-link llvm-symbolizer clang lld llvm-mc llvm-objcopy llvm-objdump)
  string(MAKE_C_IDENTIFIER ${tool} tool_var)
  find_program(QUORVANE_LLVM_${tool_var} ${tool} PATHS ${QUORVANE_LLVM_ROOT}/bin NO_DEFAULT_PATH)
endforeach()

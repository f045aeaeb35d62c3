# Checks every path of the layout of the installation in PREFIX.

set(expected
  lib/libquorvane.so lib/libquorvane_devlib_twins.so lib/libquorvane_rtc.so lib/libquorvane_ToolsExt.so
  lib/libquorvane_profile_reader.so
  bin/quorvane_profiler bin/veldodiag bin/topoinfo bin/devinfo
  include/cuda.h include/cuda_runtime.h include/cuda_runtime_api.h include/driver_types.h include/nvrtc.h
  include/nvToolsExt.h include/nvToolsExtCuda.h include/nvToolsExtCudaRt.h
  include/nvtx3/nvToolsExt.h include/nvtx3/nvToolsExtCuda.h include/nvtx3/nvToolsExtCudaRt.h
  include/qvcc/cuda_device.h include/cuda_api/device_math.h include/tessacc/device_default_execution_space.h
  include/tessacc/prelude.h lib/tessacc/prelude-gfx90a.pch lib/tessacc/prelude-gfx1100.pch
  llvm/bin/tessacc llvm/bin/clang llvm/bin/opt llvm/bin/llc llvm/bin/llvm-dis llvm/bin/llvm-link llvm/bin/llvm-symbolizer)
foreach(arch IN LISTS ARCHITECTURES)
  list(APPEND expected lib/libquorvane_${arch}.so lib/libquorvane_${arch}.bc)
endforeach()

set(missing "")
foreach(path IN LISTS expected)
  if(NOT EXISTS ${PREFIX}/${path})
    list(APPEND missing ${path})
  endif()
endforeach()
foreach(tool clang opt llc llvm-dis llvm-link llvm-symbolizer)
  if(NOT IS_SYMLINK ${PREFIX}/llvm/bin/${tool})
    list(APPEND missing "llvm/bin/${tool} (not a symbolic link)")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "installation lacks: ${missing}")
endif()

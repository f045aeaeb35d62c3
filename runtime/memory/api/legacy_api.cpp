// The unversioned entry points of the first driver API, which passed device
// pointers and sizes as 32-bit values. The runtime's device addresses do not
// fit in 32 bits, so none of them can work: each is exported so that
// applications link and lookups resolve, and ends the process with a message
// naming itself. They run no call frame and never initialize the runtime.
#include <cstdio>
#include <cstdlib>

#include <cuda.h>
#include <quorvane/export.h>

namespace {

// Prints the refusal to stdout, flushes it and aborts. Because the function is marked noreturn,
// each entry point below, though declared to return CUresult, can end without a return statement.
[[noreturn]] void refuse32BitEntryPoint(const char* name) {
  std::printf("%s is not supported as it uses 32-bit device pointers. Did you mean to use the *_v2 version of "
              "this fuction?",
              name);
  // abort() does not flush stdio: without this the message, which ends
  // without a newline, would die in the buffer.
  std::fflush(stdout);
  // abort raises SIGABRT, so neither atexit handlers nor static destructors run after the message.
  std::abort();
}

} // namespace

extern "C" {
// Every entry point leaves its parameters unnamed and unused, and passes its own exported name so
// that the message identifies the call. The allocation and address queries come first, all taking
// or returning CUdeviceptr_v1.
QUORVANE_EXPORT CUresult cuMemAlloc(CUdeviceptr_v1*, unsigned int) { refuse32BitEntryPoint("cuMemAlloc"); }
QUORVANE_EXPORT CUresult cuMemAllocPitch(CUdeviceptr_v1*, unsigned int*, unsigned int, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemAllocPitch"); }
QUORVANE_EXPORT CUresult cuMemAllocHost(void**, unsigned int) { refuse32BitEntryPoint("cuMemAllocHost"); }
QUORVANE_EXPORT CUresult cuMemFree(CUdeviceptr_v1) { refuse32BitEntryPoint("cuMemFree"); }
QUORVANE_EXPORT CUresult cuMemGetAddressRange(CUdeviceptr_v1*, unsigned int*, CUdeviceptr_v1) { refuse32BitEntryPoint("cuMemGetAddressRange"); }
QUORVANE_EXPORT CUresult cuMemHostGetDevicePointer(CUdeviceptr_v1*, void*, unsigned int) { refuse32BitEntryPoint("cuMemHostGetDevicePointer"); }
// These return device addresses through 32-bit outputs as well: a module global, a texture
// reference address and a mapped graphics resource.
QUORVANE_EXPORT CUresult cuModuleGetGlobal(CUdeviceptr_v1*, unsigned int*, CUmodule, const char*) { refuse32BitEntryPoint("cuModuleGetGlobal"); }
QUORVANE_EXPORT CUresult cuTexRefGetAddress(CUdeviceptr_v1*, CUtexref) { refuse32BitEntryPoint("cuTexRefGetAddress"); }
QUORVANE_EXPORT CUresult cuGraphicsResourceGetMappedPointer(CUdeviceptr_v1*, unsigned int*, CUgraphicsResource) { refuse32BitEntryPoint("cuGraphicsResourceGetMappedPointer"); }
// The copies between host, device and arrays take their byte counts and offsets as unsigned int
// alongside the 32-bit device pointers.
QUORVANE_EXPORT CUresult cuMemcpyHtoD(CUdeviceptr_v1, const void*, unsigned int) { refuse32BitEntryPoint("cuMemcpyHtoD"); }
QUORVANE_EXPORT CUresult cuMemcpyDtoH(void*, CUdeviceptr_v1, unsigned int) { refuse32BitEntryPoint("cuMemcpyDtoH"); }
QUORVANE_EXPORT CUresult cuMemcpyDtoD(CUdeviceptr_v1, CUdeviceptr_v1, unsigned int) { refuse32BitEntryPoint("cuMemcpyDtoD"); }
QUORVANE_EXPORT CUresult cuMemcpyDtoA(CUarray, unsigned int, CUdeviceptr_v1, unsigned int) { refuse32BitEntryPoint("cuMemcpyDtoA"); }
QUORVANE_EXPORT CUresult cuMemcpyAtoD(CUdeviceptr_v1, CUarray, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemcpyAtoD"); }
QUORVANE_EXPORT CUresult cuMemcpyHtoA(CUarray, unsigned int, const void*, unsigned int) { refuse32BitEntryPoint("cuMemcpyHtoA"); }
QUORVANE_EXPORT CUresult cuMemcpyAtoH(void*, CUarray, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemcpyAtoH"); }
QUORVANE_EXPORT CUresult cuMemcpyAtoA(CUarray, unsigned int, CUarray, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemcpyAtoA"); }
// The asynchronous forms also take a stream, which is ignored like every other argument.
QUORVANE_EXPORT CUresult cuMemcpyHtoAAsync(CUarray, unsigned int, const void*, unsigned int, CUstream) { refuse32BitEntryPoint("cuMemcpyHtoAAsync"); }
QUORVANE_EXPORT CUresult cuMemcpyAtoHAsync(void*, CUarray, unsigned int, unsigned int, CUstream) { refuse32BitEntryPoint("cuMemcpyAtoHAsync"); }
QUORVANE_EXPORT CUresult cuMemcpyHtoDAsync(CUdeviceptr_v1, const void*, unsigned int, CUstream) { refuse32BitEntryPoint("cuMemcpyHtoDAsync"); }
QUORVANE_EXPORT CUresult cuMemcpyDtoHAsync(void*, CUdeviceptr_v1, unsigned int, CUstream) { refuse32BitEntryPoint("cuMemcpyDtoHAsync"); }
QUORVANE_EXPORT CUresult cuMemcpyDtoDAsync(CUdeviceptr_v1, CUdeviceptr_v1, unsigned int, CUstream) { refuse32BitEntryPoint("cuMemcpyDtoDAsync"); }
// The 2D copies take the v1 descriptor structure, whose device pointer fields are 32-bit; the
// pointer itself is never read.
QUORVANE_EXPORT CUresult cuMemcpy2D(const CUDA_MEMCPY2D_v1*) { refuse32BitEntryPoint("cuMemcpy2D"); }
QUORVANE_EXPORT CUresult cuMemcpy2DUnaligned(const CUDA_MEMCPY2D_v1*) { refuse32BitEntryPoint("cuMemcpy2DUnaligned"); }
QUORVANE_EXPORT CUresult cuMemcpy2DAsync(const CUDA_MEMCPY2D_v1*, CUstream) { refuse32BitEntryPoint("cuMemcpy2DAsync"); }
// The memsets take a 32-bit destination and an unsigned int element count; the 2D forms also take
// a pitch.
QUORVANE_EXPORT CUresult cuMemsetD8(CUdeviceptr_v1, unsigned char, unsigned int) { refuse32BitEntryPoint("cuMemsetD8"); }
QUORVANE_EXPORT CUresult cuMemsetD16(CUdeviceptr_v1, unsigned short, unsigned int) { refuse32BitEntryPoint("cuMemsetD16"); }
QUORVANE_EXPORT CUresult cuMemsetD32(CUdeviceptr_v1, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemsetD32"); }
QUORVANE_EXPORT CUresult cuMemsetD2D8(CUdeviceptr_v1, unsigned int, unsigned char, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemsetD2D8"); }
QUORVANE_EXPORT CUresult cuMemsetD2D16(CUdeviceptr_v1, unsigned int, unsigned short, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemsetD2D16"); }
// This is the last refused entry point. Adding another one needs only the same one-line shape with
// its own name string.
QUORVANE_EXPORT CUresult cuMemsetD2D32(CUdeviceptr_v1, unsigned int, unsigned int, unsigned int, unsigned int) { refuse32BitEntryPoint("cuMemsetD2D32"); }

} // extern "C"

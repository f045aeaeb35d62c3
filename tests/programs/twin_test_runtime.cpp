// A stand-in for libquorvane that the CUDA test programs link until the
// runtime exports the registration, launch and memory entry points. It
// records every registration call in the file named by
// QVCC_REGISTRATION_LOG, keeps device memory in host memory, and launches a
// kernel the way the simulated GPU would: it places the registered code
// object of QVCC_TEST_ARCH as the runtime's linker does, finds the CPU twin
// registered for the placed kernel descriptor by code key and runs it over
// the grid of a dispatch packet. Device and managed variables live in the
// placed object, so symbol copies and the twins meet in the same memory.
// With QVCC_IMAGE_DIR set it also writes each registered code object there
// as <architecture>.o.
#include <cuda_runtime.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "placed_test_image.h"
#include "qvcc/registration.h"
#include "qvsim/kernel_twin.h"

namespace {

struct Image {
  const unsigned char* bytes;
  uint64_t size;
};

std::vector<Image>& images() {
  static std::vector<Image> registered;
  return registered;
}

void record(const std::string& line) {
  if (const char* path = std::getenv("QVCC_REGISTRATION_LOG")) {
    if (FILE* log = std::fopen(path, "a")) {
      std::fprintf(log, "%s\n", line.c_str());
      std::fclose(log);
    }
  }
}

/// An image's architecture, from its EF_AMDGPU_MACH.
std::string architectureOf(const Image& image) {
  switch (reinterpret_cast<const Elf64_Ehdr*>(image.bytes)->e_flags & 0xFF) {
    case 0x3f: return "gfx90a";
    case 0x41: return "gfx1100";
    default: return "other";
  }
}

const Image* testImage() {
  const char* wanted = std::getenv("QVCC_TEST_ARCH");
  for (const Image& image : images())
    if (wanted == nullptr || architectureOf(image) == wanted) return &image;
  return nullptr;
}

cudaError_t lastError = cudaSuccess;

cudaError_t fail(cudaError_t error, const std::string& why) {
  std::fprintf(stderr, "twin test runtime: %s\n", why.c_str());
  return lastError = error;
}

/// The test image, placed on first use; null (reported) when it cannot be.
quorvane::test::PlacedTestImage* placedImage() {
  static std::unique_ptr<quorvane::test::PlacedTestImage> placed;
  if (placed == nullptr) {
    const Image* image = testImage();
    if (image == nullptr) {
      fail(cudaErrorNoKernelImageForDevice, "no code object of the test architecture");
      return nullptr;
    }
    try {
      placed = std::make_unique<quorvane::test::PlacedTestImage>(image->bytes, image->size);
    } catch (const std::exception& error) {
      fail(cudaErrorInvalidKernelImage, error.what());
    }
  }
  return placed.get();
}

/// Device variables by their host shadows.
std::map<const void*, std::string>& variables() {
  static std::map<const void*, std::string> registered;
  return registered;
}

struct KernelHandle {
  std::string name;
};

} // namespace

extern "C" {

uint32_t __quorvaneGetLocalScopeId(uint32_t* scopeIdOut) {
  static uint32_t next = 0;
  *scopeIdOut = ++next;
  record("scope " + std::to_string(*scopeIdOut));
  return 0;
}

uint32_t __quorvaneRegisterKernelElf(const void* image, uint64_t size, uint32_t scopeId) {
  images().push_back({static_cast<const unsigned char*>(image), size});
  if (const char* directory = std::getenv("QVCC_IMAGE_DIR")) {
    const std::string path = std::string(directory) + "/" + architectureOf(images().back()) + ".o";
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
      std::fwrite(image, 1, size, out);
      std::fclose(out);
    }
  }
  record("image " + architectureOf(images().back()) + " " + std::to_string(size) + " scope " +
         std::to_string(scopeId));
  return 0;
}

uint32_t __quorvaneGetKernelSymbolHandle(void** handleOut, const void*, const char* name, uint32_t scopeId) {
  *handleOut = new KernelHandle{name};
  record(std::string("kernel ") + name + " scope " + std::to_string(scopeId));
  return 0;
}

uint32_t __quorvaneRegisterVariableSymbol(const void* hostAddress, const char* name, uint32_t scopeId) {
  variables()[hostAddress] = name;
  record(std::string("variable ") + name + " scope " + std::to_string(scopeId));
  return 0;
}

/// The variable's storage starts as its ".mi" initial value; the device
/// variable and the host shadow both hold its address.
uint32_t __quorvaneRegisterManagedVariable(const void* hostAddress, const char* name, uint32_t scopeId) {
  record(std::string("managed ") + name + " scope " + std::to_string(scopeId));
  const quorvane::test::PlacedTestImage* placed = placedImage();
  if (placed == nullptr) return lastError;
  const auto initial = placed->symbol(std::string(name) + ".mi");
  const auto pointer = placed->symbol(name);
  if (initial.address == 0 || pointer.address == 0)
    return fail(cudaErrorInvalidSymbol, std::string("no managed variable ") + name);
  void* storage = std::aligned_alloc(256, (initial.size + 255) / 256 * 256);
  std::memcpy(storage, reinterpret_cast<const void*>(initial.address), initial.size);
  std::memcpy(reinterpret_cast<void*>(pointer.address), &storage, sizeof storage);
  std::memcpy(const_cast<void*>(hostAddress), &storage, sizeof storage);
  return 0;
}

uint32_t __quorvaneInitializeManagedVariables(void) { return 0; }

uint32_t __quorvaneLaunchKernel(void*, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, const void* args,
                                uint64_t argsSize, void** handleSlot) {
  const std::string& name = static_cast<KernelHandle*>(*handleSlot)->name;
  record("launch " + name + " arguments " + std::to_string(argsSize));
  const quorvane::test::PlacedTestImage* placed = placedImage();
  if (placed == nullptr) return lastError;
  const uint64_t kernelObject = placed->symbol(name + ".kd").address;
  if (kernelObject == 0) return fail(cudaErrorInvalidDeviceFunction, "kernel " + name + " is not in the code object");
  void* userData = nullptr;
  const qvsim_kernel_twin_t twin = qvsimFindKernelTwin(kernelObject, &userData);
  if (twin == nullptr) return fail(cudaErrorInvalidDeviceFunction, "no twin registered for the key of " + name);

  uint32_t staticShared = 0;
  std::memcpy(&staticShared, reinterpret_cast<const void*>(kernelObject), sizeof staticShared);
  hsa_kernel_dispatch_packet_t packet{};
  packet.workgroup_size_x = static_cast<uint16_t>(w2);
  packet.workgroup_size_y = static_cast<uint16_t>((w4 & 0xFFFFFFFF) + 1);
  packet.workgroup_size_z = static_cast<uint16_t>((w2 >> 32) + 1);
  packet.grid_size_x = static_cast<uint32_t>(w3) * packet.workgroup_size_x;
  packet.grid_size_y = static_cast<uint32_t>((w4 >> 32) + 1) * packet.workgroup_size_y;
  packet.grid_size_z = static_cast<uint32_t>((w3 >> 32) + 1) * packet.workgroup_size_z;
  packet.group_segment_size = staticShared + static_cast<uint32_t>(w1);
  packet.kernel_object = kernelObject;
  std::vector<unsigned char> kernarg(argsSize + 16);
  std::memcpy(kernarg.data(), args, argsSize);
  packet.kernarg_address = kernarg.data();
  try {
    twin(kernarg.data(), &packet, userData);
  } catch (const std::exception& error) {
    return fail(cudaErrorLaunchFailure, error.what());
  }
  return 0;
}

cudaError_t cudaMalloc(void** pointer, size_t size) {
  *pointer = std::aligned_alloc(256, (size + 255) / 256 * 256);
  return *pointer != nullptr ? cudaSuccess : (lastError = cudaErrorMemoryAllocation);
}

cudaError_t cudaFree(void* pointer) {
  std::free(pointer);
  return cudaSuccess;
}

cudaError_t cudaMemcpy(void* destination, const void* source, size_t count, enum cudaMemcpyKind) {
  std::memcpy(destination, source, count);
  return cudaSuccess;
}

cudaError_t cudaMemset(void* destination, int value, size_t count) {
  std::memset(destination, value, count);
  return cudaSuccess;
}

/// The placed storage of the variable whose host shadow is `symbol`, or null.
unsigned char* variableStorage(const void* symbol, size_t count, size_t offset) {
  auto found = variables().find(symbol);
  const quorvane::test::PlacedTestImage* image = placedImage();
  if (found == variables().end() || image == nullptr) return nullptr;
  const auto placed = image->symbol(found->second);
  if (placed.address == 0 || offset + count > placed.size) return nullptr;
  return reinterpret_cast<unsigned char*>(placed.address) + offset;
}

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* source, size_t count, size_t offset,
                               enum cudaMemcpyKind) {
  unsigned char* storage = variableStorage(symbol, count, offset);
  if (storage == nullptr) return fail(cudaErrorInvalidSymbol, "no such device variable");
  std::memcpy(storage, source, count);
  return cudaSuccess;
}

cudaError_t cudaMemcpyFromSymbol(void* destination, const void* symbol, size_t count, size_t offset,
                                 enum cudaMemcpyKind) {
  const unsigned char* storage = variableStorage(symbol, count, offset);
  if (storage == nullptr) return fail(cudaErrorInvalidSymbol, "no such device variable");
  std::memcpy(destination, storage, count);
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) { return cudaSuccess; }

cudaError_t cudaGetLastError(void) {
  const cudaError_t error = lastError;
  lastError = cudaSuccess;
  return error;
}

const char* cudaGetErrorString(cudaError_t error) { return error == cudaSuccess ? "no error" : "error"; }

}  // extern "C"

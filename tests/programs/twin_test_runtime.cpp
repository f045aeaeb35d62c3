// A stand-in for libquorvane that the CUDA test programs link until the
// runtime exports the registration, launch and memory entry points. It
// records every registration call in the file named by
// QVCC_REGISTRATION_LOG, keeps device memory in host memory, and launches a
// kernel the way the simulated GPU would: it places the kernel's descriptor
// and code from the registered code object of QVCC_TEST_ARCH as a loader
// does, finds the CPU twin registered for them by code key and runs it over
// the grid of a dispatch packet. With QVCC_IMAGE_DIR set it also writes
// each registered code object there as <architecture>.o.
#include <cuda_runtime.h>
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

/// The bytes of symbol `name` in a relocatable ELF64 image, or empty.
std::string_view symbolBytes(const Image& image, std::string_view name) {
  const auto& header = *reinterpret_cast<const Elf64_Ehdr*>(image.bytes);
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.bytes + header.e_shoff);
  for (unsigned s = 0; s < header.e_shnum; ++s) {
    if (sections[s].sh_type != SHT_SYMTAB) continue;
    const char* strings = reinterpret_cast<const char*>(image.bytes + sections[sections[s].sh_link].sh_offset);
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(image.bytes + sections[s].sh_offset);
    for (size_t i = 0; i < sections[s].sh_size / sizeof(Elf64_Sym); ++i) {
      if (name != strings + symbols[i].st_name || symbols[i].st_shndx >= header.e_shnum) continue;
      const Elf64_Shdr& holder = sections[symbols[i].st_shndx];
      return {reinterpret_cast<const char*>(image.bytes + holder.sh_offset + symbols[i].st_value),
              symbols[i].st_size};
    }
  }
  return {};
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

struct KernelHandle {
  std::string name;
};

cudaError_t lastError = cudaSuccess;

cudaError_t fail(cudaError_t error, const std::string& why) {
  std::fprintf(stderr, "twin test runtime: %s\n", why.c_str());
  return lastError = error;
}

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

uint32_t __quorvaneRegisterVariableSymbol(const void*, const char* name, uint32_t scopeId) {
  record(std::string("variable ") + name + " scope " + std::to_string(scopeId));
  return 0;
}

uint32_t __quorvaneRegisterManagedVariable(const void*, const char* name, uint32_t scopeId) {
  record(std::string("managed ") + name + " scope " + std::to_string(scopeId));
  return 0;
}

uint32_t __quorvaneInitializeManagedVariables(void) { return 0; }

uint32_t __quorvaneLaunchKernel(void*, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4, const void* args,
                                uint64_t argsSize, void** handleSlot) {
  const std::string& name = static_cast<KernelHandle*>(*handleSlot)->name;
  record("launch " + name + " arguments " + std::to_string(argsSize));
  const Image* image = testImage();
  if (image == nullptr) return fail(cudaErrorNoKernelImageForDevice, "no code object of the test architecture");
  const std::string_view descriptor = symbolBytes(*image, name + ".kd");
  const std::string_view code = symbolBytes(*image, name);
  if (descriptor.size() != QVSIM_KERNEL_DESCRIPTOR_SIZE || code.empty())
    return fail(cudaErrorInvalidDeviceFunction, "kernel " + name + " is not in the code object");
  // Descriptor, then the code 256 bytes on, as a loader places them.
  constexpr int64_t entryOffset = 256;
  std::vector<unsigned char> loaded(entryOffset + code.size());
  std::memcpy(loaded.data(), descriptor.data(), descriptor.size());
  std::memcpy(loaded.data() + 16, &entryOffset, sizeof entryOffset);
  std::memcpy(loaded.data() + entryOffset, code.data(), code.size());
  void* userData = nullptr;
  const qvsim_kernel_twin_t twin = qvsimFindKernelTwin(reinterpret_cast<uint64_t>(loaded.data()), &userData);
  if (twin == nullptr) return fail(cudaErrorInvalidDeviceFunction, "no twin registered for the key of " + name);

  uint32_t staticShared = 0;
  std::memcpy(&staticShared, descriptor.data(), sizeof staticShared);
  hsa_kernel_dispatch_packet_t packet{};
  packet.workgroup_size_x = static_cast<uint16_t>(w2);
  packet.workgroup_size_y = static_cast<uint16_t>((w4 & 0xFFFFFFFF) + 1);
  packet.workgroup_size_z = static_cast<uint16_t>((w2 >> 32) + 1);
  packet.grid_size_x = static_cast<uint32_t>(w3) * packet.workgroup_size_x;
  packet.grid_size_y = static_cast<uint32_t>((w4 >> 32) + 1) * packet.workgroup_size_y;
  packet.grid_size_z = static_cast<uint32_t>((w3 >> 32) + 1) * packet.workgroup_size_z;
  packet.group_segment_size = staticShared + static_cast<uint32_t>(w1);
  packet.kernel_object = reinterpret_cast<uint64_t>(loaded.data());
  std::vector<unsigned char> kernarg(argsSize + 16);
  std::memcpy(kernarg.data(), args, argsSize);
  packet.kernarg_address = kernarg.data();
  twin(kernarg.data(), &packet, userData);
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

/// Twins keep their own copies of device variables: symbol copies need the
/// runtime.
cudaError_t cudaMemcpyToSymbol(const void*, const void*, size_t, size_t, enum cudaMemcpyKind) {
  return fail(cudaErrorNotSupported, "symbol copies need the runtime");
}

cudaError_t cudaMemcpyFromSymbol(void*, const void*, size_t, size_t, enum cudaMemcpyKind) {
  return fail(cudaErrorNotSupported, "symbol copies need the runtime");
}

cudaError_t cudaDeviceSynchronize(void) { return cudaSuccess; }

cudaError_t cudaGetLastError(void) {
  const cudaError_t error = lastError;
  lastError = cudaSuccess;
  return error;
}

const char* cudaGetErrorString(cudaError_t error) { return error == cudaSuccess ? "no error" : "error"; }

}  // extern "C"

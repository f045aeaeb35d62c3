// Linking a ~150 KB code object (83 kernels) onto a device whose memory is
// host memory, and the launch path's host-stub -> device-kernel lookup.
//
// The link is measured from the raw bytes: parse, place every section,
// decode every descriptor and information object, relocate, upload (a
// memcpy here) and the first lookup's wait. The lookup is measured once
// every kernel has been resolved, against a bare hash probe as baseline; its
// "allocations" counter must stay 0.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <llvm/ADT/DenseMap.h>

#include "code/code_object_environment.h"
#include "code/code_object_registry.h"
#include "code/device_linker.h"
#include "code/host_symbol_registry.h"

#include "counting_allocator.h"

using quorvane::bench::heapAllocations;

namespace {

using namespace quorvane;

const std::vector<char>& codeObject() {
  static const std::vector<char> bytes = [] {
    std::ifstream in(QUORVANE_BENCH_CODE_OBJECT, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

/// Bump allocation in one host arena, reset between links.
class ArenaAllocator : public CodeMemoryAllocator {
public:
  // The whole arena is reserved at construction; the addresses handed out are real host pointers
  // into it, so copies can write to them directly.
  explicit ArenaAllocator(std::size_t size) : arena_(size) {}
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) override {
    std::uint64_t base = reinterpret_cast<std::uint64_t>(arena_.data());
    // Rounds the next free address up to the alignment; for example, a base plus used_ of 0x1003
    // with an alignment of 16 gives 0x1010. The division means the alignment must not be zero.
    std::uint64_t address = (base + used_ + alignment - 1) / alignment * alignment;
    // A block whose aligned end would pass the end of the arena throws instead of growing the
    // arena.
    if (address + size > base + arena_.size())
      throw std::bad_alloc();
    // used_ becomes the offset just past the new block, so the alignment padding before the block
    // is used up as well.
    used_ = address + size - base;
    return address;
  }
  // Freeing does nothing; space comes back only through reset().
  void free(std::uint64_t, std::uint64_t) noexcept override {}
  // Must run before each link, or repeated links would fill the 1 MiB arena and throw.
  void reset() { used_ = 0; }

private:
  std::vector<std::byte> arena_;
  std::uint64_t used_ = 0;
};

class HostDevice : public CodeDevice {
public:
  HostDevice() : CodeDevice(0, getIsaByName("gfx90a")) {}
  void prepareForCode() override {}
  // Executable sections are placed in the code arena and all others in the data arena, so each
  // arena can be reset on its own.
  CodeMemoryAllocator& codeAllocator(bool executable) override { return executable ? code : data; }
  UploadEvent copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) override {
    // The destination is an arena address in host memory, so the upload finishes here, before the
    // event is returned.
    std::memcpy(reinterpret_cast<void*>(destination), source, size);
    return UploadEvent(*this, 1);
  }
  UploadEvent zeroAsync(std::uint64_t destination, std::uint64_t size) override {
    std::memset(reinterpret_cast<void*>(destination), 0, size);
    return UploadEvent(*this, 1);
  }
  ArenaAllocator code{1 << 20};
  ArenaAllocator data{1 << 20};

protected:
  // Each wait reports success at once, because every copy and zero has already finished when its
  // event is created.
  std::exception_ptr waitUpload(std::uintptr_t) noexcept override { return nullptr; }
  void releaseUpload(std::uintptr_t) noexcept override {}
};

class OneDevice : public CodeObjectEnvironment {
public:
  // The span needs a CodeDevice* stored somewhere it can point to, which is why the pointer member
  // exists.
  std::span<CodeDevice* const> devices() override { return {&pointer, 1}; }
  void addManagedVariableInfo(std::uint32_t, std::string, std::uint64_t, bool, const void*, std::uint32_t,
                              std::int32_t) override {}
  HostDevice device;
  CodeDevice* pointer = &device;
};

void parseAndLinkImage(benchmark::State& state) {
  const std::vector<char>& bytes = codeObject();
  // One device serves every iteration; its arenas are emptied at the start of each link instead of
  // being rebuilt.
  HostDevice device;
  for (auto _ : state) {
    device.code.reset();
    device.data.reset();
    ElfImage image(bytes.data(), bytes.size(), 0);
    // The linker is built inside the loop, so parsing, placing, decoding, relocating and uploading
    // are all in the timed region.
    DeviceLinker linker(device);
    linker.link(image);
    benchmark::DoNotOptimize(linker.lookupKernelDescriptor("_Z6reduceILi256EEvPKdPdy.kd", 0));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}
// A whole link takes long enough to report in milliseconds.
BENCHMARK(parseAndLinkImage)->Unit(benchmark::kMillisecond);

/// Every kernel of the image registered under its own stub and resolved on
/// the device, as after the first launches.
struct ResolvedKernels {
  ResolvedKernels() {
    const std::vector<char>& bytes = codeObject();
    registry.registerImage(bytes.data(), bytes.size(), 0, -1);
    ElfImage image(bytes.data(), bytes.size(), 0);
    // The image is parsed a second time here only to gather the names of its Function symbols.
    image.parse();
    for (const auto& [name, symbol] : image.symbols())
      if (symbol.kind == ElfSymbolKind::Function)
        names.push_back(name);
    // Each char's address serves as a distinct host stub. The vector is sized once, before any
    // address is taken, because growing it later would move the elements and the registered keys
    // would no longer match.
    stubs.resize(names.size());
    for (std::size_t index = 0; index < names.size(); ++index) {
      // getDeviceKernel(0) resolves each kernel on device 0 now, so the timed lookups find kernels
      // that are already resolved.
      kernels.getOrCreate(names[index], 0, &registry, &stubs[index])->getDeviceKernel(0);
      // The baseline map holds the same stub keys and the same results, so the probe benchmark
      // looks up identical data.
      baseline.try_emplace(&stubs[index], kernels.lookupHostStub(&stubs[index]));
    }
  }
  OneDevice environment;
  // The registry is built with a reference to environment, so environment must be declared before
  // it.
  CodeObjectRegistry registry{environment, nullptr, 0};
  KernelRegistry kernels;
  std::vector<std::string> names;
  std::vector<char> stubs;
  llvm::DenseMap<const void*, RegisteredKernel*> baseline;
};

ResolvedKernels& resolvedKernels() {
  // The object is created on the heap and never deleted, so no destructor runs at program exit.
  static ResolvedKernels* kernels = new ResolvedKernels;
  return *kernels;
}

void hostStubToDeviceKernel(benchmark::State& state) {
  ResolvedKernels& resolved = resolvedKernels();
  std::size_t index = 0;
  // heapAllocations counts allocations on every thread, so the reported figure is the total for
  // the whole loop, not a per-call figure.
  std::uint64_t before = heapAllocations.load();
  for (auto _ : state) {
    const void* stub = &resolved.stubs[index];
    // Walks all the stubs in turn and wraps to the start; with 3 stubs the indexes go 0, 1, 2, 0.
    index = index + 1 == resolved.stubs.size() ? 0 : index + 1;
    benchmark::DoNotOptimize(resolved.kernels.lookupHostStub(stub)->getDeviceKernel(0));
  }
  state.counters["allocations"] = double(heapAllocations.load() - before);
  state.counters["kernels"] = double(resolved.stubs.size());
}
BENCHMARK(hostStubToDeviceKernel);

void hostStubProbeBaseline(benchmark::State& state) {
  ResolvedKernels& resolved = resolvedKernels();
  std::size_t index = 0;
  for (auto _ : state) {
    const void* stub = &resolved.stubs[index];
    index = index + 1 == resolved.stubs.size() ? 0 : index + 1;
    // A bare DenseMap probe with the same keys in the same order, so the two benchmarks differ
    // only by the cost of the registry's lookup.
    benchmark::DoNotOptimize(resolved.baseline.find(stub)->second);
  }
}
BENCHMARK(hostStubProbeBaseline);

} // namespace

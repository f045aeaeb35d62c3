// Reading a ~150 KB code object (83 kernels): the header checks and parse
// alone, parse plus decoding every kernel's descriptor and information, and
// as the raw baseline a plain copy of the same bytes.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "code/elf_image.h"
#include "code/kernel_info.h"
#include "code/kernel_resource_usage.h"

namespace {

// Every benchmark in this file reads the same bytes: the file named by QUORVANE_BENCH_CODE_OBJECT
// is loaded once, on the first call, so the load stays out of the timed loops.
const std::vector<char>& codeObject() {
  static const std::vector<char> bytes = [] {
    std::ifstream in(QUORVANE_BENCH_CODE_OBJECT, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void copyImageBaseline(benchmark::State& state) {
  const std::vector<char>& image = codeObject();
  // The destination is allocated once, before the loop, so each iteration times only the memcpy
  // and no allocation.
  std::vector<char> copy(image.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), image.size());
    // Nothing ever reads the copy, so DoNotOptimize on the pointer and ClobberMemory together keep
    // the compiler from dropping the memcpy.
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  // Each iteration counts the whole image as processed, so this baseline and the parsing
  // benchmarks report bytes per second on the same scale.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}
BENCHMARK(copyImageBaseline);

void parseImage(benchmark::State& state) {
  const std::vector<char>& image = codeObject();
  for (auto _ : state) {
    // The ElfImage is built inside the loop, so both its construction and the parse are timed, and
    // each parse starts from the raw bytes.
    quorvane::ElfImage elf(image.data(), image.size(), 0);
    elf.parse();
    // Reading the symbol count keeps the parse result alive for the optimizer.
    benchmark::DoNotOptimize(elf.symbols().size());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}
BENCHMARK(parseImage);

void parseAndDecodeKernels(benchmark::State& state) {
  const std::vector<char>& image = codeObject();
  for (auto _ : state) {
    quorvane::ElfImage elf(image.data(), image.size(), 0);
    elf.parse();
    std::uint64_t total = 0;
    for (const auto& [name, symbol] : elf.symbols()) {
      // A symbol's bytes are at its section's data plus the symbol's value; for example, a value
      // of 0x40 in a section whose data starts at p gives p + 0x40. Symbols with no section, or
      // whose section has no data, are skipped.
      const std::byte* bytes = symbol.section && symbol.section->data ? symbol.section->data + symbol.value : nullptr;
      if (!bytes)
        continue;
      // Only descriptor and information symbols are decoded; summing the VGPR counts and parameter
      // counts into total gives each decode a result that is used.
      if (symbol.kind == quorvane::ElfSymbolKind::KernelDescriptor)
        total += quorvane::readKernelResourceUsage(bytes, symbol.size, elf.machineId(), name).vgprCount;
      else if (symbol.kind == quorvane::ElfSymbolKind::KernelInformation)
        total += quorvane::readKernelInfo(bytes, symbol.size, name).parameters.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.size()));
}
BENCHMARK(parseAndDecodeKernels);

void computeImageSize(benchmark::State& state) {
  const std::vector<char>& image = codeObject();
  for (auto _ : state)
    benchmark::DoNotOptimize(quorvane::ElfImage::computeSize(image.data()));
}
BENCHMARK(computeImageSize);

} // namespace

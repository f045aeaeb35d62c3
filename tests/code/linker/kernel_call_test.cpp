// Argument packing at the kernel information's offsets, and resolving a
// call's kernel from its host function.
#include <cstring>
#include <numeric>
#include <optional>

#include <gtest/gtest.h>

#include "../expect_code_error.h"
#include "code/code_object_registry.h"
#include "code/host_symbol_registry.h"
#include "code/kernel_call.h"
#include "host_code_device.h"
#include "test_images.h"

namespace quorvane::test {
namespace {

// One row per packing case. `expectedSize` is the argument block's length after packing. A nonzero
// `expectedCapacity` is checked against the call's buffer afterwards, and zero skips that check.
struct PackingCase {
  const char* name;
  /// {offset, size} per parameter.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parameters;
  /// Bytes already in the call (0xFF each).
  std::size_t existing;
  std::size_t expectedSize;
  std::size_t expectedCapacity;
};

// Worked ends: {0,4},{8,8} ends at 16 with bytes 4..7 zero. {16,8},{0,2} ends at 24, set by the
// furthest parameter, not the last listed one. {4996,4} ends at 5000. With 32 existing bytes and a
// 16-byte block, the length stays 32 and bytes 16..31 stay 0xFF.
const PackingCase packingCases[] = {
    {"NoParameters", {}, 0, 0, 0},
    {"GapBetweenParametersIsZero", {{0, 4}, {8, 8}}, 0, 16, 4096},
    {"OutOfOrderOffsets", {{16, 8}, {0, 2}}, 0, 24, 4096},
    {"BlockLargerThanTheFirstReservation", {{0, 4}, {4996, 4}}, 0, 5000, 0},
    {"LongerExistingBytesKeepTheirLength", {{0, 8}, {8, 8}}, 32, 32, 0},
};

class Packing : public testing::TestWithParam<PackingCase> {};

TEST_P(Packing, PlacesEachArgumentAtItsOffset) {
  const PackingCase& row = GetParam();
  KernelInfo info{1024, {}};
  // Each parameter packs its offset into the low 32 bits and its size into the high 32 bits, so
  // {8,8} becomes 0x0000000800000008.
  for (auto [offset, size] : row.parameters)
    info.parameters.push_back(offset | std::uint64_t(size) << 32);
  // Only the information pointer is set, since packing here reads nothing but the parameter
  // layout.
  DeviceKernel kernel{nullptr, nullptr, &info};
  KernelCall call;
  call.kernel = &kernel;
  call.argumentBytes.assign(row.existing, std::byte{0xFF});

  // Argument i holds bytes i+1, i+1, ...
  std::vector<std::vector<std::byte>> values;
  std::vector<void*> args;
  // Argument i is a buffer of its parameter's size filled with byte i+1, so each parameter's bytes
  // can be told apart in the result.
  for (std::size_t index = 0; index < row.parameters.size(); ++index) {
    values.emplace_back(row.parameters[index].second, std::byte(index + 1));
    args.push_back(values.back().data());
  }
  auto place = [&](std::vector<std::byte>& bytes) {
    for (std::size_t index = 0; index < row.parameters.size(); ++index)
      std::memcpy(bytes.data() + row.parameters[index].first, values[index].data(), values[index].size());
  };
  // The expected block is zeros up to `expectedSize`, with existing bytes still 0xFF as far as
  // they reach, and the arguments written over both.
  std::vector<std::byte> expected(row.expectedSize, std::byte{0});
  std::fill_n(expected.begin(), std::min(row.existing, row.expectedSize), std::byte{0xFF});
  place(expected);

  // With no parameters a null argument array is passed, so packing must not read it.
  packKernelArguments(call, row.parameters.empty() ? nullptr : args.data());
  EXPECT_EQ(call.argumentBytes, expected);

  // Written straight into a reused record: the block ends at the furthest
  // parameter, and the other launch's bytes in its gaps are zeroed.
  std::vector<std::byte> record(kernelArgumentSize(info), std::byte{0xEE});
  std::vector<std::byte> written(record.size(), std::byte{0});
  place(written);
  // This ties the two paths together: the packed length is the larger of the existing bytes and
  // the block size that `kernelArgumentSize` reports.
  EXPECT_EQ(std::max(row.existing, record.size()), row.expectedSize);
  writeKernelArguments(info, args.data(), record.data());
  EXPECT_EQ(record, written);
  if (row.expectedCapacity) {
    EXPECT_EQ(call.argumentBytes.capacity(), row.expectedCapacity);
  }
  // Without parameters, packing must leave the buffer unallocated.
  if (row.parameters.empty()) {
    EXPECT_EQ(call.argumentBytes.capacity(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Packing, testing::ValuesIn(packingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// For scaleRecords(Record, char, double*), the compiled information places the 16-byte Record at
// 0, the char at 16 and the pointer at 24, which gives 32 bytes.
TEST(KernelCallLayout, PackingUsesTheCompiledKernelsOffsets) {
  TestEnvironment environment;
  environment.addDevice("gfx90a");
  Bytes sample = readFile(compiledCodeObject("sample_kernels-gfx90a.o"));
  CodeObjectRegistry registry(environment, nullptr, 0);
  registry.registerImage(sample.data(), sample.size(), 0, -1);
  KernelInfo info = *registry.lookupKernelInfo(0, "_Z12scaleRecords6RecordcPd.ki", 0);
  DeviceKernel kernel{nullptr, nullptr, &info};
  struct Record {
    double scale;
    int count;
  } record{2.5, 3};
  char tag = 'x';
  // A pointer value that is never dereferenced; only its 8 bytes are compared after packing.
  double* out = reinterpret_cast<double*>(0x1000);
  void* args[] = {&record, &tag, &out};
  KernelCall call;
  call.kernel = &kernel;
  packKernelArguments(call, args);
  ASSERT_EQ(call.argumentBytes.size(), 32u);
  EXPECT_EQ(std::memcmp(call.argumentBytes.data(), &record, 16), 0);
  EXPECT_EQ(call.argumentBytes[16], std::byte{'x'});
  EXPECT_EQ(std::memcmp(call.argumentBytes.data() + 24, &out, 8), 0);
}

TEST(KernelCallSymbol, HostFunctionResolvesPerDeviceAndUnknownOnesLeaveTheCall) {
  static const char hostStub = 0, lonelyStub = 0, unknown = 0;
  TestEnvironment environment;
  environment.addDevice("gfx90a");
  environment.addDevice("gfx942");
  Bytes code = CodeImage().kernel("k").writer.build();
  // The same kernel built with a different machine field, so device 1 has a `k` of its own to
  // resolve.
  Bytes code942 = CodeImage(0x4c).kernel("k").writer.build();
  Bytes lonely = CodeImage().define("lonely", elf::bindGlobal).writer.build();
  CodeObjectRegistry registry(environment, nullptr, 0);
  registry.registerImage(code.data(), code.size(), 0, -1);
  registry.registerImage(code942.data(), code942.size(), 0, -1);
  registry.registerImage(lonely.data(), lonely.size(), 0, -1);
  KernelRegistry kernels;
  kernels.getOrCreate("k", 0, &registry, &hostStub);
  kernels.getOrCreate("lonely", 0, &registry, &lonelyStub);

  KernelCall call;
  DeviceKernel previous{};
  call.kernel = &previous;
  // A failed resolution must throw and leave `call.kernel` as it was.
  EXPECT_EQ(codeErrorOf([&] { call.setKernelSymbolFromHostFunction(kernels, &unknown, 0); }),
            (CodeError{1, "Kernel stub pointer has not been registered"}));
  EXPECT_EQ(call.kernel, &previous);
  // Code without a descriptor is no kernel.
  EXPECT_EQ(codeErrorOf([&] { call.setKernelSymbolFromHostFunction(kernels, &lonelyStub, 0); })->code, 200);
  EXPECT_EQ(call.kernel, &previous);

  call.setKernelSymbolFromHostFunction(kernels, &hostStub, 0);
  DeviceKernel* onZero = call.kernel;
  // Switching to device 1 gives a different device kernel. The 256 threads come from the
  // information that `CodeImage::kernel` writes.
  call.setKernelSymbolFromHostFunction(kernels, &hostStub, 1);
  EXPECT_NE(call.kernel, onZero);
  EXPECT_EQ(call.kernel->descriptor, registry.lookupKernelDescriptor(1, "k.kd", 0));
  EXPECT_EQ(call.kernel->info->maxThreadsPerBlock(), 256u);
  // Going back to device 0 returns the pointer kept from the first resolution.
  call.setKernelSymbolFromHostFunction(kernels, &hostStub, 0);
  EXPECT_EQ(call.kernel, onZero) << "resolved once per device";
}

// Launches resolve the same host function over and over, and a thread keeps
// its last answer: the answer must not outlive the entry it came from.
TEST(KernelCallSymbol, RepeatedResolutionFollowsRemovedOwnersAndReplacedRegistries) {
  static const char hostStub = 0;
  TestEnvironment environment;
  environment.addDevice("gfx90a");
  Bytes image = CodeImage().kernel("k").writer.build();
  CodeObjectRegistry first(environment, nullptr, 0);
  CodeObjectRegistry second(environment, nullptr, 0);
  first.registerImage(image.data(), image.size(), 0, -1);
  second.registerImage(image.data(), image.size(), 0, -1);
  const KernelDescriptorSymbol* firstKernel = first.lookupKernelDescriptor(0, "k.kd", 0);
  const KernelDescriptorSymbol* secondKernel = second.lookupKernelDescriptor(0, "k.kd", 0);
  ASSERT_NE(firstKernel, secondKernel);

  // Kept in an optional so the registry can be destroyed and a new one built in the same storage
  // further down.
  std::optional<KernelRegistry> kernels(std::in_place);
  kernels->getOrCreate("k", 0, &first, &hostStub);
  KernelCall call;
  auto resolve = [&] {
    call.setKernelSymbolFromHostFunction(*kernels, &hostStub, 0);
    return call.kernel->descriptor;
  };
  EXPECT_EQ(resolve(), firstKernel);
  EXPECT_EQ(resolve(), firstKernel);

  // After its owner is removed, the stub must fail with code 1 instead of reusing the last answer.
  kernels->removeOwner(&first);
  EXPECT_EQ(codeErrorOf(resolve), (CodeError{1, "Kernel stub pointer has not been registered"}));
  // The same stub, registered again under another registry, must now lead to that registry's
  // descriptor.
  kernels->getOrCreate("k", 0, &second, &hostStub);
  EXPECT_EQ(resolve(), secondKernel) << "the stub registered again by another owner";

  // A registry built in the storage of a destroyed one.
  kernels.reset();
  kernels.emplace();
  kernels->getOrCreate("k", 0, &first, &hostStub);
  EXPECT_EQ(resolve(), firstKernel);
}

} // namespace
} // namespace quorvane::test

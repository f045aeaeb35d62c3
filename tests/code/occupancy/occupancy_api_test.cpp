// The occupancy entry points and the cuda_runtime.h templates that reach
// them, on a simulated wave64 gfx906 (40 wave slots per compute unit) and
// a wave32 gfx1100 (WGP mode), with kernels of known resource usage
// registered the way compiled programs register theirs (the test sits in
// namespace quorvane, so the global templates are named with ::). Compiling and
// linking this program is itself the check that the templates build
// against what libquorvane exports.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime.h>
#include <quorvane/library_context.h>

#include "../elf_writer.h"
#include "context/device.h"
#include "foundation/library_context_access.h"
#include "../../../tools/cuda-compile/include/qvcc/registration.h"

namespace quorvane::test {
namespace {

// Host stubs standing for three kernels.
void plainKernel(float*, int) {}
void sharedKernel(float*, int) {}
// Never registered, so it feeds the error cases.
void unregisteredKernel(float*, int) {}

constexpr std::uint8_t gfx906Machine = 0x2f;
constexpr std::uint8_t gfx1100Machine = 0x41;
constexpr std::uint32_t wgpModeBit = 1u << 29;
constexpr std::size_t wave32Byte = 57;
constexpr std::uint8_t wave32Bit = 1u << 2;

// One kernel to place in an image: its symbol name and the static shared memory its descriptor
// declares.
struct KernelShape {
  const char* name;
  std::uint32_t staticShared;
};

/// 32 VGPRs and the fewest SGPRs on either architecture; the gfx1100 kernels
/// run wave32 in WGP mode, as that architecture requires.
Bytes kernelImage(std::uint8_t machine, std::initializer_list<KernelShape> kernels) {
  const bool gfx11 = machine == gfx1100Machine;
  ElfWriter writer(machine);
  // Each kernel gets 16 zero bytes of code in a single shared .text section, so the section grows
  // with the kernel count.
  const auto text = static_cast<std::uint16_t>(
      writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec,
                        Bytes(16 * kernels.size(), std::byte{0}), 16));
  std::uint64_t offset = 0;
  for (const KernelShape& kernel : kernels) {
    const std::string name = kernel.name;
    writer.addSymbol({name, elf::typeFunction, elf::bindGlobal, text, offset, 16});
    offset += 16;
    // 64 bytes of descriptor followed by 12 bytes of ".ki" data, exposed below as two symbols over
    // the same section.
    Bytes data(64 + 12, std::byte{0});
    writeField<std::uint32_t>(data, 0, kernel.staticShared);
    // VGPR granules of 8 on gfx11, of 4 on gfx906.
    writeField<std::uint32_t>(data, 48, gfx11 ? (3 | wgpModeBit) : 7);
    // Only gfx1100 kernels set the wave32 bit; gfx906 kernels leave it clear and run wave64.
    if (gfx11) data[wave32Byte] = std::byte{wave32Bit};
    writeField<std::uint64_t>(data, 64, 1024); // maximum block size
    const auto rodata = static_cast<std::uint16_t>(
        writer.addSection(".rodata." + name, elf::sectionProgBits, elf::flagAlloc, data, 64));
    writer.addSymbol({name + ".kd", elf::typeObject, elf::bindGlobal, rodata, 0, 64});
    writer.addSymbol({name + ".ki", elf::typeObject, elf::bindGlobal, rodata, 64, 12});
  }
  return writer.build();
}

const char* const plainName = "plainKernel";
const char* const sharedName = "sharedKernel";

/// Registers both architectures' images once, as a program's static
/// initializers do; the images live for the process.
void registerKernels() {
  // The static flag runs the lambda once per process, on the first call, so every later test
  // reuses that registration.
  static const bool done = [] {
    // The images are static too, so the pointers handed to registration stay valid for the
    // process.
    static const Bytes images[] = {
        kernelImage(gfx906Machine, {{plainName, 0}, {sharedName, 16384}}),
        kernelImage(gfx1100Machine, {{plainName, 0}, {sharedName, 16384}}),
    };
    // Every registration below uses the scope id this call hands out.
    std::uint32_t scope = 0;
    EXPECT_EQ(__quorvaneGetLocalScopeId(&scope), 0u);
    for (const Bytes& image : images)
      EXPECT_EQ(__quorvaneRegisterKernelElf(image.data(), image.size(), scope), 0u);
    // Binding each host stub's address to its kernel name lets every form find the kernel from the
    // stub; the returned handle is not kept.
    void* handle = nullptr;
    EXPECT_EQ(__quorvaneGetKernelSymbolHandle(&handle, reinterpret_cast<const void*>(&plainKernel), plainName, scope),
              0u);
    EXPECT_EQ(
        __quorvaneGetKernelSymbolHandle(&handle, reinterpret_cast<const void*>(&sharedKernel), sharedName, scope), 0u);
    return true;
  }();
  (void)done;
}

/// Makes the GPU named `arch` current.
void useDevice(const char* arch) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  // Picks the device by agent name and selects it through the runtime by its ordinal; if none
  // matches, the test is marked failed.
  for (const auto& device : libraryContext()->devices) {
    if (device->agentName == arch) {
      ASSERT_EQ(cudaSetDevice(static_cast<int>(device->ordinal)), cudaSuccess);
      return;
    }
  }
  FAIL() << "no " << arch << " in the topology";
}

using Kernel = void (*)(float*, int);

// Passes the stub's own address as the driver's function handle; the driver forms are expected to
// resolve it just as the runtime forms do.
CUfunction driverHandle(Kernel kernel) { return reinterpret_cast<CUfunction>(reinterpret_cast<void*>(kernel)); }

class Occupancy : public testing::Test {
protected:
  // Clearing the last error keeps a failure left by an earlier test from showing up in the Errors
  // checks.
  void SetUp() override {
    registerKernels();
    (void)cudaGetLastError();
  }
};

struct ActiveBlocksCase {
  const char* name;
  const char* arch;
  Kernel kernel;
  int blockSize;
  std::size_t dynamicShared;
  int blocks;
};

// Worked: 2048 threads in 64-thread waves give 32 waves. A 256-thread block is 4 waves, so 8
// blocks fit, and a 1024-thread block is 16 waves, so 2 fit. sharedKernel's 16 KiB leaves room for
// 4 blocks in 64 KiB, 64 KiB of dynamic memory allows 1, and 16 KiB plus 64 KiB fits none. In WGP
// mode the shared budget doubles to 128 KiB, so sharedKernel fits 8.
const ActiveBlocksCase activeBlocksCases[] = {
    // vgprThreads 2048, sgprThreads 12800, waveThreads 2560: 32 waves.
    {"RegistersLimitTheWaves", "gfx906", plainKernel, 256, 0, 8},
    {"LargestBlockSize", "gfx906", plainKernel, 1024, 0, 2},
    {"StaticSharedMemory", "gfx906", sharedKernel, 256, 0, 4},
    {"LargestDynamicSize", "gfx906", plainKernel, 256, 65536, 1},
    {"SharedBeyondTheGroupSegment", "gfx906", sharedKernel, 256, 65536, 0},
    {"WgpModeSpansTwoComputeUnits", "gfx1100", plainKernel, 256, 0, 16},
    {"WgpModeDoublesTheSharedBudget", "gfx1100", sharedKernel, 256, 0, 8},
};

class ActiveBlocks : public Occupancy, public testing::WithParamInterface<ActiveBlocksCase> {};

// All five entry points, runtime and driver, with and without flags, must agree; `blocks` starts
// at -1 so an untouched output shows up.
TEST_P(ActiveBlocks, EveryFormAnswersAlike) {
  const ActiveBlocksCase& row = GetParam();
  useDevice(row.arch);
  const auto func = reinterpret_cast<const void*>(row.kernel);
  const std::vector<std::pair<const char*, std::function<int(int*)>>> forms = {
      {"runtime", [&](int* n) { return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(n, func, row.blockSize,
                                                                                        row.dynamicShared)); }},
      {"runtime with flags", [&](int* n) {
         return int(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(n, func, row.blockSize, row.dynamicShared,
                                                                           cudaOccupancyDisableCachingOverride));
       }},
      {"template", [&](int* n) {
         return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(n, row.kernel, row.blockSize, row.dynamicShared));
       }},
      {"driver", [&](int* n) {
         return int(cuOccupancyMaxActiveBlocksPerMultiprocessor(n, driverHandle(row.kernel), row.blockSize,
                                                                row.dynamicShared));
       }},
      {"driver with flags", [&](int* n) {
         return int(cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(
             n, driverHandle(row.kernel), row.blockSize, row.dynamicShared, CU_OCCUPANCY_DISABLE_CACHING_OVERRIDE));
       }},
  };
  for (const auto& [form, call] : forms) {
    int blocks = -1;
    EXPECT_EQ(call(&blocks), 0) << form;
    EXPECT_EQ(blocks, row.blocks) << form;
  }
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Cases, ActiveBlocks, testing::ValuesIn(activeBlocksCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AvailableSharedCase {
  const char* name;
  const char* arch;
  int numBlocks;
  std::size_t available;
};

// sharedKernel uses 16 KiB of the 64 KiB group segment.
const AvailableSharedCase availableSharedCases[] = {
    {"OneBlock", "gfx906", 1, 49152},
    {"TwoBlocksShareTheComputeUnit", "gfx906", 2, 16384},
    {"MoreBlocksThanTheBudgetHasBytes", "gfx906", 65537, 0},
    {"WgpTwoBlocksKeepTheGroupLimit", "gfx1100", 2, 49152},
    {"WgpFourBlocks", "gfx1100", 4, 16384},
};

class AvailableShared : public Occupancy, public testing::WithParamInterface<AvailableSharedCase> {};

// Worked: one block can use 65536 - 16384 = 49152 bytes. Two blocks get 32768 each, which leaves
// 16384 after the static part, and 65537 blocks get less than one byte each, which leaves nothing.
// On gfx1100, two blocks split 128 KiB into 64 KiB each, still within the 64 KiB group limit,
// which leaves 49152; four blocks get 32768 each, which leaves 16384.
TEST_P(AvailableShared, EveryFormAnswersAlike) {
  const AvailableSharedCase& row = GetParam();
  useDevice(row.arch);
  // The outputs start at 1 so that a call which writes nothing cannot pass a row expecting 0.
  std::size_t runtime = 1;
  std::size_t fromTemplate = 1;
  std::size_t driver = 1;
  EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&runtime, reinterpret_cast<const void*>(&sharedKernel),
                                                      row.numBlocks, 64),
            cudaSuccess);
  EXPECT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&fromTemplate, sharedKernel, row.numBlocks, 64), cudaSuccess);
  EXPECT_EQ(cuOccupancyAvailableDynamicSMemPerBlock(&driver, driverHandle(sharedKernel), row.numBlocks, 64),
            CUDA_SUCCESS);
  EXPECT_EQ(runtime, row.available);
  EXPECT_EQ(fromTemplate, row.available);
  EXPECT_EQ(driver, row.available);
}

INSTANTIATE_TEST_SUITE_P(Cases, AvailableShared, testing::ValuesIn(availableSharedCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::size_t noSharedMemory(int) { return 0; }
// 128 bytes per thread, so 512 threads need exactly the 64 KiB group segment.
std::size_t sharedPerThread128(int blockSize) { return static_cast<std::size_t>(blockSize) * 128; }

struct SearchCase {
  const char* name;
  const char* arch;
  int blockSizeLimit;
  int minGridSize;
  int blockSize;
};

// plainKernel without dynamic shared memory. 32 compute units.
const SearchCase searchCases[] = {
    {"WholeDevice", "gfx906", 0, 64, 1024},
    {"LimitBelowAWaveMultiple", "gfx906", 100, 512, 100},
    {"WgpCountsWorkGroupProcessors", "gfx1100", 0, 64, 1024},
};

class Search : public Occupancy, public testing::WithParamInterface<SearchCase> {};

// Worked: on gfx906, 2 blocks of 1024 threads fit per compute unit, and 32 units give 64. With a
// limit of 100, the block is 100 threads, or 2 waves, so 16 blocks fit per unit, 512 in all. On
// gfx1100, 16 blocks of 256 threads fit per work-group processor, so 4 of 1024 fit, and 16
// processors from 32 compute units give 64.
TEST_P(Search, EveryFormAnswersAlike) {
  const SearchCase& row = GetParam();
  useDevice(row.arch);
  const auto func = reinterpret_cast<const void*>(&plainKernel);
  const CUfunction handle = driverHandle(plainKernel);
  const int limit = row.blockSizeLimit;
  // A callback asking for no dynamic memory at any block size.
  auto none = [](int) { return 0; };
  const std::vector<std::pair<const char*, std::function<int(int*, int*)>>> forms = {
      {"exported", [&](int* g, int* b) { return int(cudaOccupancyMaxPotentialBlockSize(g, b, func, 0, limit)); }},
      {"template", [&](int* g, int* b) { return int(cudaOccupancyMaxPotentialBlockSize(g, b, plainKernel, 0, limit)); }},
      {"template with flags", [&](int* g, int* b) {
         return int(cudaOccupancyMaxPotentialBlockSizeWithFlags(g, b, plainKernel, 0, limit, cudaOccupancyDefault));
       }},
      {"variable template", [&](int* g, int* b) {
         return int(::cudaOccupancyMaxPotentialBlockSizeVariableSMem(g, b, plainKernel, none, limit));
       }},
      {"variable template with flags", [&](int* g, int* b) {
         return int(cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(g, b, plainKernel, none, limit,
                                                                           cudaOccupancyDisableCachingOverride));
       }},
      {"driver constant", [&](int* g, int* b) {
         return int(cuOccupancyMaxPotentialBlockSize(g, b, handle, nullptr, 0, limit));
       }},
      {"driver callback", [&](int* g, int* b) {
         // With a callback present the 999999 constant must be ignored, since the result has to
         // match every other form.
         return int(cuOccupancyMaxPotentialBlockSize(g, b, handle, noSharedMemory, 999999, limit));
       }},
      {"driver with flags", [&](int* g, int* b) {
         return int(cuOccupancyMaxPotentialBlockSizeWithFlags(g, b, handle, nullptr, 0, limit, 0));
       }},
  };
  for (const auto& [form, call] : forms) {
    int minGridSize = -1;
    int blockSize = -1;
    EXPECT_EQ(call(&minGridSize, &blockSize), 0) << form;
    EXPECT_EQ(minGridSize, row.minGridSize) << form;
    EXPECT_EQ(blockSize, row.blockSize) << form;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Search, testing::ValuesIn(searchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 1024 threads would need 128 KiB: the search settles on 512 threads, one
// block per compute unit, and asks about whole waves from the top down.
TEST_F(Occupancy, SearchAsksTheCallbackAboutWholeWaves) {
  useDevice("gfx906");
  std::vector<int> asked;
  int minGridSize = -1;
  int blockSize = -1;
  ASSERT_EQ(::cudaOccupancyMaxPotentialBlockSizeVariableSMem(&minGridSize, &blockSize, plainKernel, [&](int size) {
              asked.push_back(size);
              return static_cast<std::size_t>(size) * 128;
            }),
            cudaSuccess);
  EXPECT_EQ(minGridSize, 32);
  EXPECT_EQ(blockSize, 512);
  // 576 threads would need 73728 bytes, more than the 64 KiB segment, while 512 need exactly
  // 65536; the sizes asked step down by 64, one gfx906 wave.
  EXPECT_EQ(asked, (std::vector<int>{1024, 960, 896, 832, 768, 704, 640, 576, 512, 448, 384, 320, 256}));

  int driverGrid = -1;
  int driverBlock = -1;
  // The driver's callback form, given the same 128 bytes per thread, has to land on the same grid
  // and block sizes.
  ASSERT_EQ(cuOccupancyMaxPotentialBlockSize(&driverGrid, &driverBlock, driverHandle(plainKernel), sharedPerThread128, 0, 0),
            CUDA_SUCCESS);
  EXPECT_EQ(driverGrid, 32);
  EXPECT_EQ(driverBlock, 512);
}

// One refused call: what it returns, the entry point and message the log must show, and whether
// the runtime keeps the error as its last error.
struct ErrorCase {
  const char* name;
  std::function<int(int*, std::size_t*)> call;
  int code;
  const char* api;
  const char* message;
  bool keptAsLastError;
};

const void* const plain = reinterpret_cast<const void*>(&plainKernel);
const void* const unregistered = reinterpret_cast<const void*>(&unregisteredKernel);
constexpr const char* search = "cudaOccupancyMaxPotentialBlockSizeVariableSMem";
// Matches the callback signature the quorvane:: search function takes, and asks for no dynamic
// memory.
unsigned long noShared(int, void*) { return 0; }

// The runtime cases keep the error as the runtime's last error. The driver cases here do not,
// except the driver search, which is logged under the runtime search's name.
const ErrorCase errorCases[] = {
    {"NullBlockCount",
     [](int*, std::size_t*) { return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, plain, 64, 0)); }, 1,
     "cudaOccupancyMaxActiveBlocksPerMultiprocessor", "`numBlocks` is null", true},
    {"NullFunctionDriver",
     [](int* n, std::size_t*) { return int(cuOccupancyMaxActiveBlocksPerMultiprocessor(n, nullptr, 64, 0)); }, 1,
     "cuOccupancyMaxActiveBlocksPerMultiprocessor", "`func` is null", false},
    {"BlockSizeZero",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(n, plain, 0, 0)); }, 1,
     "cudaOccupancyMaxActiveBlocksPerMultiprocessor", "Block size must be between 1 and 1024. Received: 0", true},
    {"BlockSizeAboveTheMaximum",
     [](int* n, std::size_t*) {
       return int(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(n, plain, 1025, 0, 0));
     },
     1, "cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags", "Block size must be between 1 and 1024. Received: 1025",
     true},
    {"DynamicSizeAboveTheMaximum",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(n, plain, 64, 65537)); }, 1,
     "cudaOccupancyMaxActiveBlocksPerMultiprocessor", "Dynamic smem size must be between 1 and 65536. Received: 65537",
     true},
    {"UnregisteredKernel",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxActiveBlocksPerMultiprocessor(n, unregistered, 64, 0)); },
     1, "cudaOccupancyMaxActiveBlocksPerMultiprocessor", "Kernel stub pointer has not been registered", true},
    {"AvailableForNoBlocks",
     [](int*, std::size_t* s) { return int(cudaOccupancyAvailableDynamicSMemPerBlock(s, plain, 0, 64)); }, 1,
     "cudaOccupancyAvailableDynamicSMemPerBlock", "`numBlocks` is null", true},
    {"AvailableNullFunction",
     [](int*, std::size_t* s) {
       return int(cuOccupancyAvailableDynamicSMemPerBlock(s, nullptr, 1, 64));
     },
     1, "cuOccupancyAvailableDynamicSMemPerBlock", "`func` is null", false},
    {"AvailableBlockSizeAboveTheMaximum",
     [](int*, std::size_t* s) { return int(cudaOccupancyAvailableDynamicSMemPerBlock(s, plain, 1, 2048)); }, 1,
     "cudaOccupancyAvailableDynamicSMemPerBlock", "Block size must be between 1 and 1024. Received: 2048", true},
    {"SearchNullGrid",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxPotentialBlockSize(nullptr, n, plain, 0, 0)); }, 1,
     search, "`minGridSize` is null", true},
    // The driver form reports under the search's name, and as the last error.
    {"SearchDriverNullBlock",
     [](int* n, std::size_t*) {
       return int(cuOccupancyMaxPotentialBlockSize(n, nullptr, reinterpret_cast<CUfunction>(const_cast<void*>(plain)),
                                                   nullptr, 0, 0));
     },
     1, search, "`blockSize` is null", true},
    {"SearchNullFunction",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxPotentialBlockSize(n, n + 1, nullptr, 0, 0)); }, 1,
     search, "`func` is null", true},
    {"SearchNullCallback",
     [](int* n, std::size_t*) {
       return int(quorvane::cudaOccupancyMaxPotentialBlockSizeVariableSMem(n, n + 1, plain, 0, nullptr, nullptr));
     },
     1, search, "`blockSizeToDynamicSMemSize` is null", true},
    {"SearchNegativeLimit",
     [](int* n, std::size_t*) {
       return int(quorvane::cudaOccupancyMaxPotentialBlockSizeVariableSMem(n, n + 1, plain, -1, noShared, nullptr));
     },
     1, search, "blockSizeLimit < 0", true},
    {"SearchUnregisteredKernel",
     [](int* n, std::size_t*) { return int(cudaOccupancyMaxPotentialBlockSize(n, n + 1, unregistered, 0, 0)); }, 1,
     search, "Kernel stub pointer has not been registered", true},
};

/// The last error-log line written since `iterator`, from its "[api]" tag on.
std::string lastLoggedSince(std::uint32_t iterator) {
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written.
  std::vector<char> buffer(1 << 16);
  std::uint64_t size = buffer.size();
  libraryContext()->errorLog.dumpToMemory(iterator, buffer.data(), &size);
  std::string text(buffer.data(), size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  // With no newline present, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole
  // text.
  text = text.substr(text.rfind('\n') + 1);
  const std::size_t tag = text.find("[CUDA][E]");
  // 9 is the length of "[CUDA][E]", so the result starts at the "[api]" tag that follows it; a
  // line without the marker is returned whole.
  return tag == std::string::npos ? text : text.substr(tag + 9);
}

class Errors : public Occupancy, public testing::WithParamInterface<ErrorCase> {};

// Each failure is logged under its entry point (every search form under the
// search's name), writes nothing, and becomes the runtime's last error for
// the runtime flavour only.
TEST_P(Errors, RefusedWithTheirTexts) {
  const ErrorCase& row = GetParam();
  useDevice("gfx906");
  // The sentinels -7 and 7 reveal whether the call wrote any output despite failing.
  int outputs[2] = {-7, -7};
  std::size_t available = 7;
  // Taking the log position first limits the check to lines this call wrote.
  const std::uint32_t iterator = libraryContext()->errorLog.current();
  EXPECT_EQ(row.call(outputs, &available), row.code);
  const std::string logged = lastLoggedSince(iterator);
  // rfind anchored at position 0 acts as a starts-with test.
  EXPECT_EQ(logged.rfind(std::string("[") + row.api + "] ", 0), 0u) << logged;
  EXPECT_TRUE(logged.ends_with(row.message)) << logged;
  EXPECT_EQ(outputs[0], -7);
  EXPECT_EQ(outputs[1], -7);
  EXPECT_EQ(available, 7u);
  // Reading the last error also clears it, so the next test starts clean.
  EXPECT_EQ(cudaGetLastError(), row.keptAsLastError ? cudaErrorInvalidValue : cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Cases, Errors, testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvane::test

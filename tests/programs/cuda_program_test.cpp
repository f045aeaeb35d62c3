// CUDA programs built by cuda-compile, run on the twin test runtime for a
// wave64 and a wave32 architecture: their registration calls, their
// embedded code objects (read by the runtime's reader, with kernel
// information matching the AMDGPU back end's own argument layout) and their
// kernels' twins, found by code key and run through work-group fibers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "build_tree.h"
#include "code/device_linker.h"
#include "code/elf_image.h"
#include "code/kernel_info.h"
#include "linker/host_code_device.h"

namespace quorvane::test {
namespace {

// One test program: log prefixes that must appear in order, the kernels whose symbols must exist,
// and the device variables.
struct Program {
  const char* name;
  std::vector<std::string> registrations;  // lines the log must hold, in order
  // The kernels whose symbols, information objects and descriptors the later tests check.
  std::vector<std::string> kernels;
  /// The device variables its twins use, in the order of the variable table.
  std::vector<std::string> variables;
};

// unnamed_namespace lists no kernels or variables, so only its registrations are checked.
const Program programs[] = {
    {"vector_add",
     {"scope 1", "image gfx90a", "image gfx1100", "kernel _Z9vectorAddPKfS0_Pfi scope 1",
      "launch _Z9vectorAddPKfS0_Pfi arguments 28"},
     {"_Z9vectorAddPKfS0_Pfi"},
     {}},
    {"block_reduction",
     {"kernel _Z9blockSumsPKiPii scope 1", "launch _Z9blockSumsPKiPii arguments 20"},
     {"_Z9blockSumsPKiPii"},
     {}},
    {"histogram",
     {"kernel _Z9histogramPKhiPjS1_PyPiS3_ scope 1", "launch _Z9histogramPKhiPjS1_PyPiS3_ arguments 56"},
     {"_Z9histogramPKhiPjS1_PyPiS3_"},
     {}},
    {"argument_kinds",
     {"kernel _Z4echoaP8Receivedt4Pairi5Largemfd scope 1", "launch _Z4echoaP8Receivedt4Pairi5Largemfd arguments 1096"},
     {"_Z4echoaP8Receivedt4Pairi5Largemfd"},
     {}},
    {"constant_memory",
     {"kernel _Z10polynomialPKfPfi scope 1", "variable coefficients scope 1", "variable evaluated scope 1",
      "launch _Z10polynomialPKfPfi arguments 20"},
     {"_Z10polynomialPKfPfi"},
     {"coefficients", "evaluated"}},
    {"managed_variable",
     {"kernel _Z10addIndicesv scope 1", "managed total scope 1", "launch _Z10addIndicesv arguments 0"},
     {"_Z10addIndicesv"},
     {"total"}},
    {"identical_kernels",
     {"kernel _Z8fillOnesPi scope 1", "kernel _Z11fillOnesTooPi scope 1", "launch _Z8fillOnesPi arguments 8",
      "launch _Z11fillOnesTooPi arguments 8", "launch _Z12countInFirstv", "launch _Z13countInSecondv"},
     {"_Z8fillOnesPi", "_Z11fillOnesTooPi", "_Z12countInFirstv", "_Z13countInSecondv"},
     {"first", "second"}},
    {"device_array",
     {"variable squares scope 1", "variable weights scope 1", "launch _Z11fillSquaresv",
      "launch _Z11weightedSumPx arguments 8"},
     {"_Z11fillSquaresv", "_Z11weightedSumPx"},
     {"squares", "weights"}},
    // Its device names carry a suffix made from the source's path: only the
    // prefixes are checked.
    {"unnamed_namespace",
     {"kernel _ZN12_GLOBAL__N_110fillSevensEPi.intern.", "kernel _ZN5outer12_GLOBAL__N_19incrementEPi.intern.",
      "variable _ZN12_GLOBAL__N_15callsE.static.", "launch _ZN12_GLOBAL__N_110fillSevensEPi.intern."},
     {},
     {}},
};

// Each test runs once per architecture, and each program's image is named after the architecture.
const char* const architectures[] = {"gfx90a", "gfx1100"};

struct ProgramRun {
  int exitCode;
  std::string output;
  std::vector<std::string> log;
  std::filesystem::path images;
};

// Reads a whole file as bytes; a file that cannot be opened reads as empty.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs one program in a fresh folder named by program, architecture and process id. The folder is
// deleted first so that images from an earlier run cannot pass the checks. Environment assignments
// before the command choose the architecture and where the log and images go, and standard error
// joins the captured output. A missing log yields no lines.
ProgramRun runProgram(const std::string& program, const std::string& arch) {
  const auto directory = std::filesystem::temp_directory_path() / ("cuda_program_test_" + program + "_" + arch + "_" +
                                                                    std::to_string(getpid()));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  const auto log = directory / "registrations.log";
  const std::string command = "QVCC_TEST_ARCH=" + arch + " QVCC_REGISTRATION_LOG=" + log.string() +
                              " QVCC_IMAGE_DIR=" + directory.string() + " " +
                              buildPath("bin/cuda_program_" + program) + " 2>&1";
  ProgramRun run{};
  run.images = directory;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(readText(log));
  for (std::string line; std::getline(lines, line);) run.log.push_back(line);
  return run;
}

using ArgumentLayout = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

/// Each kernel's explicit arguments' (offset, size) as the AMDGPU back end
/// records them in the object's metadata note, by kernel name. A kernel's
/// arguments precede its name there.
std::map<std::string, ArgumentLayout> backEndArguments(const std::filesystem::path& object) {
  // Dumps the object's notes as text; only ".offset:", ".size:", ".value_kind:" and ".name:" lines
  // are used.
  const std::string command = "/usr/lib/llvm-22/bin/llvm-readelf --notes " + object.string();
  FILE* pipe = popen(command.c_str(), "r");
  std::string notes;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) notes += buffer;
  pclose(pipe);
  std::map<std::string, ArgumentLayout> kernels;
  ArgumentLayout arguments;
  std::uint32_t offset = 0, size = 0;
  std::istringstream lines(notes);
  const std::regex field(R"(^\s*-?\s*\.(offset|size|value_kind|name):\s*(\S+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, field)) continue;
    // An argument's offset and size are kept until its value kind arrives. Kinds starting with
    // "hidden_" are left out, so only explicit arguments are recorded.
    if (match[1] == "offset") offset = std::stoul(match[2]);
    if (match[1] == "size") size = std::stoul(match[2]);
    if (match[1] == "value_kind" && match[2].str().rfind("hidden_", 0) != 0) arguments.emplace_back(offset, size);
    // A name closes a kernel: the arguments gathered so far become its list, and std::exchange
    // starts an empty list for the next kernel.
    if (match[1] == "name") kernels[match[2]] = std::exchange(arguments, {});
  }
  return kernels;
}

class CudaProgramTest : public testing::TestWithParam<const char*> {};

// Each expected prefix is searched for from the last match onward, so the lines must appear in the
// listed order, though other lines may come between them. The first missing line ends the search.
TEST_P(CudaProgramTest, ProgramsRegisterTheirCodeObjectsKernelsAndVariablesAndPassThroughTheirTwins) {
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const ProgramRun run = runProgram(program.name, GetParam());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    auto next = run.log.begin();
    for (const std::string& expected : program.registrations) {
      next = std::find_if(next, run.log.end(),
                          [&](const std::string& line) { return line.rfind(expected, 0) == 0; });
      EXPECT_NE(next, run.log.end()) << "missing \"" << expected << "\" in order; output:\n" << run.output;
      if (next == run.log.end()) break;
    }
    // Each run's folder is removed once it has been checked.
    std::filesystem::remove_all(run.images);
  }
}

TEST_P(CudaProgramTest, EmbeddedCodeObjectsParseWithKernelInformationOfTheBackEndsLayout) {
  // The expected ELF machine value for each of the two architectures.
  const std::uint8_t machine = std::string(GetParam()) == "gfx90a" ? 0x3f : 0x41;
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const ProgramRun run = runProgram(program.name, GetParam());
    const auto object = run.images / (std::string(GetParam()) + ".o");
    const std::string bytes = readText(object);
    // ASSERT ends the whole test at the first program that has no image.
    ASSERT_FALSE(bytes.empty()) << "no code object registered";
    ElfImage image(bytes.data(), bytes.size(), 0);
    image.parse();
    EXPECT_EQ(image.machineId(), machine);
    for (const std::string& kernel : program.kernels) {
      // Every kernel needs its own symbol plus the ".kd" and ".ki" symbols beside it.
      for (const char* suffix : {"", ".kd", ".ki"})
        EXPECT_NE(image.symbols().find(kernel + suffix), image.symbols().end()) << kernel + suffix;
    }
    // Each information object's layout is the back end's, parameter by parameter.
    const auto backEnd = backEndArguments(object);
    for (const std::string& kernel : program.kernels) {
      auto found = image.symbols().find(kernel + ".ki");
      ASSERT_NE(found, image.symbols().end());
      const auto& symbol = found->second;
      // The information object is read at its symbol's value within its section's data.
      const KernelInfo info = readKernelInfo(symbol.section->data + symbol.value, symbol.size, kernel + ".ki");
      ArgumentLayout layout;
      // Each parameter packs the offset in its low 32 bits and the size in the high 32 bits:
      // 0x0000000800000010 gives (16, 8), which matches the back end's pair order.
      for (std::uint64_t parameter : info.parameters)
        layout.emplace_back(static_cast<std::uint32_t>(parameter), static_cast<std::uint32_t>(parameter >> 32));
      ASSERT_TRUE(backEnd.contains(kernel)) << kernel;
      EXPECT_EQ(layout, backEnd.at(kernel)) << kernel;
      EXPECT_EQ(static_cast<std::uint32_t>(info.header), 1024u);
    }
    std::filesystem::remove_all(run.images);
  }
}

/// Placed by the runtime's own linker, each kernel descriptor is followed
/// by the kernel's id (distinct within the object, so kernels of the same
/// code key stay apart) and the address of the placed variable table, whose
/// entries are the addresses the linker gave the variables: what a twin
/// reads at dispatch.
TEST_P(CudaProgramTest, RuntimesLinkerLeadsEachKernelDescriptorToThePlacedVariables) {
  // Links the image with the runtime's DeviceLinker onto a HostCodeDevice for the architecture,
  // then reads the placed descriptors back from that device.
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const ProgramRun run = runProgram(program.name, GetParam());
    const std::string bytes = readText(run.images / (std::string(GetParam()) + ".o"));
    ASSERT_FALSE(bytes.empty()) << "no code object registered";
    ElfImage image(bytes.data(), bytes.size(), 0);
    HostCodeDevice device{0, GetParam()};
    DeviceLinker linker{device};
    linker.link(image);
    std::set<std::uint64_t> ids;
    for (const std::string& kernel : program.kernels) {
      // Descriptors are looked up by the kernel's ".kd" symbol.
      const KernelDescriptorSymbol* descriptor = linker.lookupKernelDescriptor(kernel + ".kd", 0);
      ASSERT_NE(descriptor, nullptr) << kernel;
      // Offset 64 holds the kernel's id and offset 72 the table's address. Entry i lies at table +
      // 8 × i, so in device_array "weights" is read at table + 8.
      ids.insert(device.readValue<std::uint64_t>(descriptor->address + 64));
      const auto table = device.readValue<std::uint64_t>(descriptor->address + 72);
      for (std::size_t i = 0; i < program.variables.size(); ++i) {
        const LinkedSymbol* variable = linker.lookupSymbol(program.variables[i], 0, false);
        ASSERT_NE(variable, nullptr) << program.variables[i];
        EXPECT_EQ(device.readValue<std::uint64_t>(table + 8 * i), variable->address) << program.variables[i];
      }
    }
    // The set counts distinct ids: the four kernels of identical_kernels must give four.
    EXPECT_EQ(ids.size(), program.kernels.size()) << "kernel ids repeat";
    std::filesystem::remove_all(run.images);
  }
}

// Names each instance after its architecture.
INSTANTIATE_TEST_SUITE_P(Architectures, CudaProgramTest, testing::ValuesIn(architectures),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace quorvane::test

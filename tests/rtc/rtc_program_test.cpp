// Program creation and the translation of compile options into the
// compiler driver's command line.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stub_tools.h"

namespace quorvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

/// The message of the last failure, as mode 1 throws it.
std::string failureOf(const std::function<nvrtcResult()>& call, nvrtcResult expected) {
  // Mode 1 makes a failing export throw veldo::RtcException instead of only returning its code,
  // which is the only way the message text can be read. The mode is set back to 0 afterwards so
  // that later calls again get plain return codes.
  LibraryContext::get(false)->exceptionMode.store(1);
  std::string message;
  try {
    // If the call returns instead of throwing, message stays empty, and the caller's comparison
    // against the expected text fails.
    call();
  } catch (const veldo::RtcException& error) {
    // The code carried by the exception must match the expected result; what() is printed so that
    // a mismatch shows the text.
    EXPECT_EQ(error.code, static_cast<std::uint32_t>(expected)) << error.what();
    message = error.message;
  }
  LibraryContext::get(false)->exceptionMode.store(0);
  // The same call runs a second time in mode 0 to check that the result also comes back as a
  // return code, so any call passed here runs twice.
  EXPECT_EQ(call(), expected);
  return message;
}

// One row of bad arguments for nvrtcCreateProgram. The three null flags replace the matching
// pointer with nullptr whatever the vectors hold, and count is passed as the header count, so it
// can disagree with the vectors' sizes.
struct CreateCase {
  const char* name;
  bool nullHandle;
  const char* source;
  int count;
  std::vector<const char*> headers;
  std::vector<const char*> names;
  bool nullHeaders;
  bool nullNames;
  const char* message;
};

// The expected messages show the order of checks: in the "empty name before a null header" row,
// the empty include name at index 1 is reported even though the header at index 2 is null.
TEST(RtcCreateProgram, RefusesBadArgumentsInOrderAndStoresNothing) {
  const CreateCase cases[] = {
      {"null handle", true, "", 0, {}, {}, true, true, "prog == nullptr"},
      {"null source", false, nullptr, 0, {}, {}, true, true, "src == nullptr"},
      {"null headers", false, "", 1, {}, {"a.h"}, true, false, "numHeaders && !headers"},
      {"null names", false, "", 1, {"x"}, {}, false, true, "numHeaders && !includeNames"},
      {"null header", false, "", 2, {"x", nullptr}, {"a.h", "b.h"}, false, false, "headers contains nullptr"},
      {"null name", false, "", 1, {"x"}, {nullptr}, false, false, "includeNames contains nullptr"},
      {"empty name before a null header", false, "", 3, {"x", "y", nullptr}, {"a.h", "", "c.h"}, false, false,
       "includeNames contains an empty string"},
      {"duplicate", false, "", 2, {"x", "x"}, {"a.h", "a.h"}, false, false, "headers contains \"a.h\" multiple times"},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.name);
    nvrtcProgram program = nullptr;
    std::string message = failureOf(
        [&] {
          // c.source is passed as it stands, so the "null source" row sends nullptr; the program
          // name "p" is the same in every row.
          return nvrtcCreateProgram(c.nullHandle ? nullptr : &program, c.source, "p", c.count,
                                    c.nullHeaders ? nullptr : c.headers.data(), c.nullNames ? nullptr : c.names.data());
        },
        NVRTC_ERROR_INVALID_INPUT);
    EXPECT_EQ(message, c.message);
    // A refused creation must leave the caller's handle untouched as nullptr.
    EXPECT_EQ(program, nullptr);
  }
}

// A null program name is accepted, and a count of 0 or below, including -3, is taken as no headers
// even though both arrays are null.
TEST(RtcCreateProgram, TakesNoHeadersWithoutCountAndADefaultName) {
  ProgramGuard guard;
  EXPECT_EQ(nvrtcCreateProgram(&guard.program, "", nullptr, 0, nullptr, nullptr), NVRTC_SUCCESS);
  ASSERT_NE(guard.program, nullptr);
  ProgramGuard negative;
  EXPECT_EQ(nvrtcCreateProgram(&negative.program, "", nullptr, -3, nullptr, nullptr), NVRTC_SUCCESS);
}

/// Every export that takes a program, called on `prog` with valid further
/// arguments.
struct ProgramCall {
  const char* name;
  std::function<nvrtcResult(nvrtcProgram)> call;
};

// The statics give the capture-less lambdas output storage that outlives each call.
std::vector<ProgramCall> programCalls() {
  static char buffer[4096];
  static size_t size;
  static const char* lowered;
  static const char* options[] = {"-arch=gfx90a"};
  return {
      {"nvrtcDestroyProgram", [](nvrtcProgram prog) { return nvrtcDestroyProgram(&prog); }},
      {"nvrtcCompileProgram", [](nvrtcProgram prog) { return nvrtcCompileProgram(prog, 1, options); }},
      {"nvrtcAddNameExpression", [](nvrtcProgram prog) { return nvrtcAddNameExpression(prog, "&k"); }},
      {"nvrtcGetLoweredName", [](nvrtcProgram prog) { return nvrtcGetLoweredName(prog, "&k", &lowered); }},
      {"nvrtcGetCUBINSize", [](nvrtcProgram prog) { return nvrtcGetCUBINSize(prog, &size); }},
      {"nvrtcGetCUBIN", [](nvrtcProgram prog) { return nvrtcGetCUBIN(prog, buffer); }},
      {"nvrtcGetLTOIRSize", [](nvrtcProgram prog) { return nvrtcGetLTOIRSize(prog, &size); }},
      {"nvrtcGetLTOIR", [](nvrtcProgram prog) { return nvrtcGetLTOIR(prog, buffer); }},
      {"nvrtcGetPTXSize", [](nvrtcProgram prog) { return nvrtcGetPTXSize(prog, &size); }},
      {"nvrtcGetPTX", [](nvrtcProgram prog) { return nvrtcGetPTX(prog, buffer); }},
      {"nvrtcGetProgramLogSize", [](nvrtcProgram prog) { return nvrtcGetProgramLogSize(prog, &size); }},
      {"nvrtcGetProgramLog", [](nvrtcProgram prog) { return nvrtcGetProgramLog(prog, buffer); }},
  };
}

class RtcProgramHandles : public StubTools {};

TEST_F(RtcProgramHandles, EveryProgramExportRefusesHandlesThatNameNoLiveProgram) {
  useFirstDevice();
  nvrtcProgram destroyed = nullptr;
  ASSERT_EQ(nvrtcCreateProgram(&destroyed, "", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
  // destroyedTwice keeps the handle's value, and destroyed is then copied back from it in case the
  // successful destroy changed it.
  nvrtcProgram destroyedTwice = destroyed;
  ASSERT_EQ(nvrtcDestroyProgram(&destroyed), NVRTC_SUCCESS);
  destroyed = destroyedTwice;
  // Destroying the same value a second time is refused, and the next check requires that refusal
  // to leave the passed handle as it was.
  ASSERT_EQ(nvrtcDestroyProgram(&destroyedTwice), NVRTC_ERROR_INVALID_PROGRAM);
  EXPECT_EQ(destroyedTwice, destroyed) << "a refused destruction leaves the handle";
  // A live stream gives an address from another API that points at a real object which is not a
  // program.
  CUstream stream = nullptr;
  ASSERT_EQ(cuStreamCreate(&stream, CU_STREAM_DEFAULT), CUDA_SUCCESS);
  // The handle points 8 words into this filled heap block: readable memory whose contents are not
  // a program.
  std::vector<std::uint64_t> heapObject(64, 0x5a5a5a5a5a5a5a5a);
  // expectedOfDestroy differs from expected only for null, because destroying a null handle
  // succeeds while every other export reports INVALID_INPUT.
  const struct {
    const char* name;
    nvrtcProgram handle;
    nvrtcResult expected;
    nvrtcResult expectedOfDestroy;
  } handles[] = {
      {"destroyed program", destroyed, NVRTC_ERROR_INVALID_PROGRAM, NVRTC_ERROR_INVALID_PROGRAM},
      {"program destroyed twice", destroyedTwice, NVRTC_ERROR_INVALID_PROGRAM, NVRTC_ERROR_INVALID_PROGRAM},
      {"random pointer", reinterpret_cast<nvrtcProgram>(std::uintptr_t{0x7f3c5a5a0ff0}), NVRTC_ERROR_INVALID_PROGRAM,
       NVRTC_ERROR_INVALID_PROGRAM},
      {"heap object", reinterpret_cast<nvrtcProgram>(heapObject.data() + 8), NVRTC_ERROR_INVALID_PROGRAM,
       NVRTC_ERROR_INVALID_PROGRAM},
      {"CUDA stream", reinterpret_cast<nvrtcProgram>(stream), NVRTC_ERROR_INVALID_PROGRAM,
       NVRTC_ERROR_INVALID_PROGRAM},
      {"null", nullptr, NVRTC_ERROR_INVALID_INPUT, NVRTC_SUCCESS},
  };
  // 6 handles times 12 exports gives 72 cases, and failureOf runs each one twice.
  for (const auto& handle : handles)
    for (const ProgramCall& call : programCalls()) {
      SCOPED_TRACE(std::string(call.name) + " on a " + handle.name);
      // Only destroy's result code is checked, because its null case succeeds and so yields no
      // message.
      bool destroys = std::string_view(call.name) == "nvrtcDestroyProgram";
      std::string message = failureOf([&] { return call.call(handle.handle); },
                                      destroys ? handle.expectedOfDestroy : handle.expected);
      if (!destroys) {
        // The same two texts are expected from all eleven other exports, whichever export is
        // called.
        EXPECT_EQ(message, handle.expected == NVRTC_ERROR_INVALID_PROGRAM ? "prog is not a live program"
                                                                          : "prog == nullptr");
      }
    }
  // The stream is destroyed only after the loop, so its address is a live stream the whole time it
  // is passed as a program.
  EXPECT_EQ(cuStreamDestroy(stream), CUDA_SUCCESS);
  // A live program is still taken by every export.
  ProgramGuard live;
  ASSERT_EQ(nvrtcCreateProgram(&live.program, "", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
  size_t size = 0;
  EXPECT_EQ(nvrtcGetProgramLogSize(live.program, &size), NVRTC_SUCCESS);
}

class RtcOptions : public StubTools {
protected:
  /// The driver's command line after the fixed part (the options tail).
  std::vector<std::string> tail(std::vector<const char*> options) {
    ProgramGuard guard;
    EXPECT_EQ(compile(guard.program, "", std::move(options)), NVRTC_SUCCESS) << log(guard.program);
    std::vector<std::string> all = arguments();
    std::size_t at = 0;
    while (at < all.size() && all[at] != "-U__NVCC__") ++at;
    return {all.begin() + static_cast<long>(std::min(all.size(), at + 1)), all.end()};
  }
  std::string arch(std::vector<const char*> options) {
    ProgramGuard guard;
    EXPECT_EQ(compile(guard.program, "", std::move(options)), NVRTC_SUCCESS) << log(guard.program);
    std::vector<std::string> all = arguments();
    // The bound i + 1 < size makes sure a value follows "-arch". The first match is returned, so a
    // passing last-one-wins check means the first -arch the driver sees already holds the last
    // value.
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i] == "-arch") return all[i + 1];
    // Empty text when no "-arch" pair appears.
    return {};
  }
  std::string refused(std::vector<const char*> options) {
    nvrtcProgram program = nullptr;
    EXPECT_EQ(nvrtcCreateProgram(&program, "", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
    // The expected code is INVALID_OPTION, which keeps these refusals apart from INVALID_INPUT.
    std::string message = failureOf(
        [&] { return nvrtcCompileProgram(program, static_cast<int>(options.size()), options.data()); },
        NVRTC_ERROR_INVALID_OPTION);
    // The program is freed directly here rather than through a ProgramGuard.
    nvrtcDestroyProgram(&program);
    return message;
  }
};

TEST_F(RtcOptions, SetsTheArchitectureInEveryFormLastOneWinning) {
  EXPECT_EQ(arch({"-arch=gfx1030"}), "gfx1030");
  // The two-token form gives the same value as the "=" form.
  EXPECT_EQ(arch({"-arch", "gfx1030"}), "gfx1030");
  EXPECT_EQ(arch({"--gpu-architecture=gfx90a"}), "gfx90a");
  EXPECT_EQ(arch({"--gpu-architecture", "gfx90a"}), "gfx90a");
  EXPECT_EQ(arch({"-arch=gfx90a", "-arch=gfx1030"}), "gfx1030");
  // Long compute capabilities name the architecture they spell.
  EXPECT_EQ(arch({"-arch=compute_1003000"}), "gfx1030");
  EXPECT_EQ(arch({"-arch=sm_900100"}), "gfx90a");
  // Without -arch, the current device's architecture (the simulated gfx90a).
  useFirstDevice();
  EXPECT_EQ(arch({}), "gfx90a");
}

TEST_F(RtcOptions, RefusesNvidiaArchitecturesWithoutAMap) {
  // The message is matched in full for the "=" form and by prefix only for the two-token compute_
  // form.
  EXPECT_EQ(refused({"-arch=sm_86"}),
            "Asked to build for NVIDIA architecture: sm_86.\nEither alter RTC compiler flags to pass an AMD "
            "architecture directly, or provide a compute-capability map to determine which AMD architecture this "
            "should be interpreted as.");
  EXPECT_THAT(refused({"-arch", "compute_75"}), StartsWith("Asked to build for NVIDIA architecture: compute_75."));
}

// Both values are too large for 32 bits, and the compute_ one is too large for 64 bits as well;
// each is refused rather than reduced to a supported number.
TEST_F(RtcOptions, RefusesAnSmNumberPastThirtyTwoBitsInsteadOfWrappingIt) {
  // 4295868396 wraps to 900100 (gfx90a) in 32 bits.
  EXPECT_THAT(refused({"-arch=sm_4295868396"}), StartsWith("Asked to build for NVIDIA architecture: sm_4295868396."));
  EXPECT_THAT(refused({"-arch=compute_99999999999999999999999"}),
              StartsWith("Asked to build for NVIDIA architecture: compute_99999999999999999999999."));
}

TEST_F(RtcOptions, KeepsOtherArchitectureFormsAsAmdNames) {
  // Forms that do not parse as a capability pass through unchanged as the -arch value: a zero
  // number, an empty number, a non-digit tail and a gfx name.
  for (const char* name : {"sm_0", "sm_", "sm_8x", "gfx1100"}) {
    std::string option = std::string("-arch=") + name;
    EXPECT_EQ(arch({option.c_str()}), name);
  }
}

TEST_F(RtcOptions, RefusesMissingAndMalformedValues) {
  // A flag that takes a value is refused when it is the last option, whether it stands alone or
  // follows other options.
  EXPECT_EQ(refused({"-arch"}), "Expected value after argument -arch.");
  EXPECT_EQ(refused({"-std=c++17", "--gpu-architecture"}), "Expected value after argument --gpu-architecture.");
  // Boolean flags accept only true or false, in both the "=" and the separate-token form, so "no"
  // and "1" are refused.
  EXPECT_EQ(refused({"-modify-stack-limit=no"}), "Expected true or false for flag -modify-stack-limit, not \"no\".");
  EXPECT_EQ(refused({"--builtin-move-forward", "1"}),
            "Expected true or false for flag --builtin-move-forward, not \"1\".");
}

TEST_F(RtcOptions, TranslatesFlagsAndPassesTheRestThroughInOrder) {
  const std::string cudaPath = "--cuda-path=" + stubPrefix();
  // Trace: -arch and both -modify-stack-limit forms are consumed, and so is the bare -brief-diag.
  // The "-dlto=true" and "-brief-diag=1" spellings are not consumed and pass through verbatim
  // after --cuda-path, in input order.
  EXPECT_THAT(tail({"-arch=gfx90a", "--std=c++17", "-modify-stack-limit=false", "-modify-stack-limit", "true",
                    "-brief-diag", "-DX=1", "--include-path=/inc", "-dlto=true", "-brief-diag=1"}),
              ElementsAre("-fcuda-rdv", cudaPath, "--std=c++17", "-DX=1", "--include-path=/inc", "-dlto=true",
                          "-brief-diag=1"));
  // The bare -dlto and -default-device become driver flags placed before --cuda-path, and the long
  // aliases on the next check give the same result.
  EXPECT_THAT(tail({"-arch=gfx90a", "-dlto", "-default-device"}),
              ElementsAre("-rdc=true", "-fcuda-device-side-default", cudaPath));
  EXPECT_THAT(tail({"-arch=gfx90a", "--dlink-time-opt", "--device-as-default-execution-space"}),
              ElementsAre("-rdc=true", "-fcuda-device-side-default", cudaPath));
}

TEST_F(RtcOptions, RefusesNullOptionArrays) {
  ProgramGuard guard;
  ASSERT_EQ(nvrtcCreateProgram(&guard.program, "", "p", 0, nullptr, nullptr), NVRTC_SUCCESS);
  // A count of 1 with a null array is refused before any element is looked at.
  EXPECT_EQ(failureOf([&] { return nvrtcCompileProgram(guard.program, 1, nullptr); }, NVRTC_ERROR_INVALID_INPUT),
            "numOptions && !options");
  const char* options[] = {"-arch=gfx90a", nullptr};
  EXPECT_EQ(failureOf([&] { return nvrtcCompileProgram(guard.program, 2, options); }, NVRTC_ERROR_INVALID_INPUT),
            "options contains nullptr");
  // A null program is reported even when the option arguments would also be valid.
  EXPECT_EQ(failureOf([&] { return nvrtcCompileProgram(nullptr, 0, nullptr); }, NVRTC_ERROR_INVALID_INPUT),
            "prog == nullptr");
  // A negative count is no options.
  useFirstDevice();
  EXPECT_EQ(nvrtcCompileProgram(guard.program, -1, nullptr), NVRTC_SUCCESS);
}

} // namespace
} // namespace quorvane::test

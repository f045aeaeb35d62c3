// A program profiled through VELDO_PROFILE: each case runs this test program
// again as a child on the simulated GPU and decodes the profile it leaves.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include <qvsim/hsa_control.h>

#include "context/device.h"
#include "foundation/library_context_access.h"
#include "diag/profiler.h"
#include "conversion_kernel.h"
#include "profile_decoder.h"
#include "subprocess.h"

namespace quorvane {
namespace {

using Profile::v0::RecordType;
using testing::DecodedRecord;
using testing::runSelf;
namespace Records = Profile::v0::Records;

const char* childRole() { return std::getenv("QUORVANE_DIAG_TEST_CHILD"); }

// The pid and the tag keep the profile files of different cases and of concurrent test runs apart.
std::string profilePath(const char* tag) {
  return (std::filesystem::temp_directory_path() / ("qv_program_" + std::to_string(::getpid()) + "_" + tag))
      .string();
}

/// The names of the recorded calls, in order, each checked against its
/// declaration.
std::vector<std::string> recordedCalls(const std::vector<DecodedRecord>& records) {
  // Api records map an id to a name, and ApiCall records refer to the name by that id, so a call
  // is resolved with the declarations seen so far.
  std::map<std::uint16_t, std::string> names;
  std::vector<std::string> calls;
  for (const DecodedRecord& record : records) {
    if (record.type() == RecordType::Api)
      names[record.as<Records::Api>().apiId] = record.strings(Records::apiFixedSize).at(0);
    if (record.type() == RecordType::ApiCall) {
      Records::ApiCall call = record.as<Records::ApiCall>();
      EXPECT_TRUE(names.count(call.apiId)) << "call before its Api record";
      // The header timestamp marks the end of the call, so the recorded start may not lie after
      // it.
      EXPECT_LE(call.start, record.header.timestamp);
      calls.push_back(names[call.apiId]);
    }
  }
  return calls;
}

/// The call that initializes the runtime (the first that needs devices)
/// starts before the profile exists.
TEST(ProfiledProgram, RecordsTheCallsOfBothFramesThatSucceededAndEndsAtExit) {
  std::string path = profilePath("calls");
  // VELDO_PROFILE points the child at the file, which turns the profiler on in the child.
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "calls"}, {"VELDO_PROFILE", path}});
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.output;
  std::vector<DecodedRecord> records = testing::decodeProfile(path).records();
  std::filesystem::remove(path);
  ASSERT_FALSE(records.empty());
  // Only an orderly close writes End, so a last record of type End shows that the child's profile
  // was finished.
  EXPECT_EQ(records.back().type(), RecordType::End);
  // The child makes six calls, but only the last three appear: the failing cuDeviceGet is left
  // out, and the cuInit and cuDeviceGetCount before cudaGetDeviceCount are not in the profile.
  EXPECT_THAT(recordedCalls(records),
              ::testing::ElementsAre("cudaGetDeviceCount", "cuDeviceGetCount", "cuInit"));
}

TEST(ProfiledProgram, SettingsChooseWhatIsRecorded) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* expected;
  };
  // "0" and "false" both switch a kind off; with neither setting, both kinds are recorded.
  const Case cases[] = {
      {"defaults", {}, "kernels 1 memops 1"},
      {"no kernels", {{"VELDO_PROFILE_KERNELS", "0"}}, "kernels 0 memops 1"},
      {"no memops", {{"VELDO_PROFILE_MEMOPS", "false"}}, "kernels 1 memops 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = profilePath("settings");
    // The case table is const, so it is copied before the child's role and path are appended.
    auto settings = c.settings;
    settings.emplace_back("QUORVANE_DIAG_TEST_CHILD", "settings");
    settings.emplace_back("VELDO_PROFILE", path);
    auto result = runSelf("ProfiledChild.*", settings);
    // These cases check only the flags the child prints, so the file is removed before the checks.
    std::filesystem::remove(path);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    EXPECT_THAT(result.output, ::testing::HasSubstr(c.expected));
  }
}

/// Kernels launched on streams are recorded once they are done, with their
/// launch shape and GPU times; the device library's conversion kernel stands
/// in for an application's.
TEST(ProfiledProgram, RecordsEachKernelLaunchWithItsShapeAndTimes) {
  std::string path = profilePath("kernels");
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "kernels"}, {"VELDO_PROFILE", path}});
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.output;
  std::vector<DecodedRecord> records = testing::decodeProfile(path).records();
  std::filesystem::remove(path);
  // The child's launchConversionKernel(2) is expected to produce two launches, each with one start
  // record and one end record.
  int starts = 0, ends = 0;
  for (const DecodedRecord& record : records) {
    if (record.type() == RecordType::KernelLaunchStart) ++starts;
    if (record.type() == RecordType::KernelLaunchEnd) {
      ++ends;
      Records::KernelLaunchEnd end = record.as<Records::KernelLaunchEnd>();
      // GPU times come from the device, and each pair must be in order.
      EXPECT_LE(end.gpuStart, end.gpuEnd);
    }
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(ends, 2);
}

/// A profile's memory operations, one line each: kind, implementation, the
/// dimension count, then the device sides ("d" destination, "s" source,
/// "staged"), and the size with, for fills, the element width.
std::vector<std::string> memoryOperations(const std::vector<DecodedRecord>& records) {
  std::vector<std::string> lines;
  for (const DecodedRecord& record : records) {
    // Only MemOp records become lines, and they keep their record order.
    if (record.type() != RecordType::MemOp) continue;
    Records::MemOp op = record.as<Records::MemOp>();
    const bool fill = op.kind == Records::MemOp::Kind::Fill;
    std::string line = fill ? "fill" : "copy";
    line += " impl " + std::to_string(static_cast<int>(op.implementation));
    // The low bits of flags hold the dimension count; the remaining bits are the side and staging
    // flags tested below.
    line += " dims " + std::to_string(op.flags & Records::MemOp::dimensionMask);
    if (op.flags & Records::MemOp::destinationIsDevice) line += " d";
    if (op.flags & Records::MemOp::sourceIsDevice) line += " s";
    if (op.flags & Records::MemOp::staged) line += " staged";
    line += " size " + std::to_string(op.size);
    // For a fill, this field holds the element width; for a copy it holds the source device and is
    // not printed.
    if (fill) line += " x" + std::to_string(op.sourceDeviceOrElementWidth);
    lines.push_back(line);
    // Device work has GPU times, kernels' included; the host's own work has
    // none.
    if (op.implementation == Records::MemOp::Implementation::Host) {
      EXPECT_EQ(op.gpuStart, 0u) << line;
    } else {
      EXPECT_LE(op.gpuStart, op.gpuEnd) << line;
    }
    // A kernel-implemented operation must have a nonzero GPU end, so a zero pair cannot pass as
    // real device times.
    if (op.implementation == Records::MemOp::Implementation::Kernel) {
      EXPECT_NE(op.gpuEnd, 0u) << line;
    }
    // The host start must not lie after the record's timestamp.
    EXPECT_LE(op.hostStart, record.header.timestamp) << line;
  }
  return lines;
}

/// Copies and fills are recorded once done, in issue order here (each is
/// synchronous), with how they were carried out; VELDO_PROFILE_MEMOPS=0
/// leaves them out.
TEST(ProfiledProgram, RecordsEachMemoryOperationWithItsKindAndShape) {
  struct Case {
    const char* name;
    const char* memops;
    std::vector<std::string> expected;
  };
  // The eight lines follow the child's memops branch in order: three 4096-byte copies (host to
  // device, device to device, device to host), a byte fill, a 2D fill of 48 by 4 bytes, a D32 fill
  // of 1024 elements, and then a host fill and a host copy of 100 bytes.
  const Case cases[] = {
      {"recorded",
       "1",
       {"copy impl 1 dims 1 d staged size 4096", "copy impl 1 dims 1 d s size 4096",
        "copy impl 1 dims 1 s staged size 4096", "fill impl 1 dims 1 d size 4096 x1",
        "fill impl 3 dims 2 d size 192 x1", "fill impl 3 dims 1 d size 1024 x4", "fill impl 0 dims 1 size 100 x1",
        "copy impl 0 dims 1 size 100"}},
      {"left out", "0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = profilePath("memops");
    // VELDO_PROFILE_MEMOPS is set in both cases, so "1" turns memops on explicitly and "0" must
    // leave every MemOp out.
    auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "memops"},
                                              {"VELDO_PROFILE", path},
                                              {"VELDO_PROFILE_MEMOPS", c.memops}});
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.output;
    std::vector<DecodedRecord> records = testing::decodeProfile(path).records();
    std::filesystem::remove(path);
    EXPECT_THAT(memoryOperations(records), ::testing::ElementsAreArray(c.expected));
  }
}

/// A program that a GPU fault ends keeps what was recorded before: the
/// header and whole frames, without End. Each stream's records carry that
/// stream's own id.
TEST(ProfiledProgram, AFaultEndingTheProgramKeepsWhatWasRecorded) {
  std::string path = profilePath("fault");
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "fault"}, {"VELDO_PROFILE", path}});
  // The child must die by SIGABRT rather than exit, and the file it leaves must still decode.
  EXPECT_FALSE(result.exited) << result.output;
  EXPECT_EQ(result.signal, SIGABRT) << result.output;
  std::vector<DecodedRecord> records = testing::decodeProfile(path).records();
  std::filesystem::remove(path);
  ASSERT_FALSE(records.empty());
  // The process never closed the writer, so the last record must not be End.
  EXPECT_NE(records.back().type(), RecordType::End);
  EXPECT_THAT(recordedCalls(records), ::testing::Contains("cudaStreamSynchronize"));
  // The stream id of every MemOp is collected; the last two belong to fills on different streams
  // and must differ.
  std::vector<std::uint64_t> fillStreams;
  for (const DecodedRecord& record : records)
    if (record.type() == RecordType::MemOp) fillStreams.push_back(record.as<Records::MemOp>().streamId);
  // The child's last two operations are fills on two streams.
  ASSERT_GE(fillStreams.size(), 2u);
  EXPECT_NE(fillStreams[fillStreams.size() - 2], fillStreams.back()) << "two streams' fills";
}

TEST(ProfiledProgram, WithoutVeldoProfileNothingIsRecorded) {
  // The child checks that neither the profiler nor the API call recorder exists when VELDO_PROFILE
  // is absent.
  testing::expectChildPassed(runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "off"}}, {"VELDO_PROFILE"}));
}

TEST(ProfiledProgram, AnEmptyProfilePathFailsTheInitialization) {
  // An empty path cannot be opened, so the child expects its first device call to fail with
  // CUDA_ERROR_UNKNOWN.
  testing::expectChildPassed(
      runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "unopenable"}, {"VELDO_PROFILE", ""}}));
}

// A single child entry serves every role; the parent picks the branch through
// QUORVANE_DIAG_TEST_CHILD and then judges the exit status, the output or the profile.
QUORVANE_CHILD_TEST(ProfiledChild, Run) {
  const char* role = childRole();
  ASSERT_NE(role, nullptr) << "the parent names the child's role";
  std::string name = role;
  if (name == "calls") {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    CUdevice device;
    // count + 5 lies beyond the last device, so this call fails; the parent checks that it is not
    // recorded.
    ASSERT_NE(cuDeviceGet(&device, count + 5), CUDA_SUCCESS) << "failed calls are not recorded";
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  } else if (name == "settings") {
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    // The settings are read after a device call, once the library context has set up its profiler.
    Profiler* profiler = libraryContext()->profiler;
    ASSERT_NE(profiler, nullptr);
    // The parent matches this exact line, for example "kernels 0 memops 1".
    std::printf("kernels %d memops %d\n", profiler->profileKernels, profiler->profileMemops);
  } else if (name == "off") {
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(libraryContext()->profiler, nullptr);
    // With profiling off, no API call recorder is installed either.
    EXPECT_EQ(libraryContext()->apiCallRecorder.load(), nullptr);
  } else if (name == "kernels") {
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_TRUE(testing::launchConversionKernel(2));
  } else if (name == "memops") {
    constexpr std::size_t size = 4096;
    std::vector<unsigned char> host(size, 7), back(size, 0);
    void* device = nullptr;
    void* other = nullptr;
    ASSERT_EQ(cudaMalloc(&device, size), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&other, size), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, host.data(), size, cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(other, device, size, cudaMemcpyDeviceToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), other, size, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    ASSERT_EQ(cudaMemset(device, 1, size), cudaSuccess);
    // Pitch 64, width 48, height 4: the record shows 192 bytes in 2 dimensions.
    ASSERT_EQ(cudaMemset2D(device, 64, 2, 48, 4), cudaSuccess);
    // This fill is recorded with size 1024 and element width 4.
    ASSERT_EQ(cuMemsetD32(reinterpret_cast<CUdeviceptr>(other), 5, 1024), CUDA_SUCCESS);
    // The memset and the memcpy on host memory produce the two records with no device side.
    ASSERT_EQ(cudaMemset(host.data(), 3, 100), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(back.data(), host.data(), 100, cudaMemcpyHostToHost), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(back[99], 3);
    ASSERT_EQ(cudaFree(device), cudaSuccess);
    ASSERT_EQ(cudaFree(other), cudaSuccess);
  } else if (name == "fault") {
    constexpr std::size_t size = 4096;
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, size), cudaSuccess);
    cudaStream_t streams[2] = {};
    for (cudaStream_t& stream : streams) {
      ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
      // Each stream gets one fill and is synchronized at once, so both fills are finished and
      // recorded before the fault.
      ASSERT_EQ(cudaMemsetAsync(device, 1, size, stream), cudaSuccess);
      ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    }
    // A simulated GPU memory fault on the agent of device 0, injected through the simulator.
    hsa_amd_event_t fault{};
    fault.event_type = HSA_AMD_GPU_MEMORY_FAULT_EVENT;
    fault.memory_fault.agent = libraryContext()->getDevice(0)->agent;
    fault.memory_fault.fault_reason_mask = 0x1;
    fault.memory_fault.virtual_address = 0x1000;
    qvsimInjectSystemEvent(&fault);
    // The report runs on a thread of the HSA runtime and ends the process.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // Reached only if the fault has not ended the process within 30 seconds.
    ADD_FAILURE() << "still running";
  } else if (name == "unopenable") {
    int count = 0;
    // The profile file failed to open during initialization, so the first device call reports
    // CUDA_ERROR_UNKNOWN.
    EXPECT_EQ(cuDeviceGetCount(&count), CUDA_ERROR_UNKNOWN);
  }
}

} // namespace
} // namespace quorvane

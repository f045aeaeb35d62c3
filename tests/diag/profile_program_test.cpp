// A program profiled through VELDO_PROFILE: each case runs this test program
// again as a child on the simulated GPU and decodes the profile it leaves.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "core/foundation/library_context_access.h"
#include "diag/profiler.h"
#include "profile_decoder.h"
#include "subprocess.h"

namespace quorvane {
namespace {

using Profile::v0::RecordType;
using testing::DecodedRecord;
using testing::runSelf;
namespace Records = Profile::v0::Records;

const char* childRole() { return std::getenv("QUORVANE_DIAG_TEST_CHILD"); }

std::string profilePath(const char* tag) {
  return (std::filesystem::temp_directory_path() / ("qv_program_" + std::to_string(::getpid()) + "_" + tag))
      .string();
}

/// The names of the recorded calls, in order, each checked against its
/// declaration.
std::vector<std::string> recordedCalls(const std::vector<DecodedRecord>& records) {
  std::map<std::uint16_t, std::string> names;
  std::vector<std::string> calls;
  for (const DecodedRecord& record : records) {
    if (record.type() == RecordType::Api)
      names[record.as<Records::Api>().apiId] = record.strings(Records::apiFixedSize).at(0);
    if (record.type() == RecordType::ApiCall) {
      Records::ApiCall call = record.as<Records::ApiCall>();
      EXPECT_TRUE(names.count(call.apiId)) << "call before its Api record";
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
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "calls"}, {"VELDO_PROFILE", path}});
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.output;
  std::vector<DecodedRecord> records = testing::decodeProfile(path).records();
  std::filesystem::remove(path);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().type(), RecordType::End);
  EXPECT_THAT(recordedCalls(records),
              ::testing::ElementsAre("cudaGetDeviceCount", "cuDeviceGetCount", "cuInit"));
}

TEST(ProfiledProgram, SettingsChooseWhatIsRecorded) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* expected;
  };
  const Case cases[] = {
      {"defaults", {}, "kernels 1 memops 1"},
      {"no kernels", {{"VELDO_PROFILE_KERNELS", "0"}}, "kernels 0 memops 1"},
      {"no memops", {{"VELDO_PROFILE_MEMOPS", "false"}}, "kernels 1 memops 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = profilePath("settings");
    auto settings = c.settings;
    settings.emplace_back("QUORVANE_DIAG_TEST_CHILD", "settings");
    settings.emplace_back("VELDO_PROFILE", path);
    auto result = runSelf("ProfiledChild.*", settings);
    std::filesystem::remove(path);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
    EXPECT_THAT(result.output, ::testing::HasSubstr(c.expected));
  }
}

TEST(ProfiledProgram, WithoutVeldoProfileNothingIsRecorded) {
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "off"}}, {"VELDO_PROFILE"});
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

TEST(ProfiledProgram, AnEmptyProfilePathFailsTheInitialization) {
  auto result = runSelf("ProfiledChild.*", {{"QUORVANE_DIAG_TEST_CHILD", "unopenable"}, {"VELDO_PROFILE", ""}});
  EXPECT_TRUE(result.exited && result.exitCode == 0) << result.output;
}

TEST(ProfiledChild, Run) {
  const char* role = childRole();
  if (!role) GTEST_SKIP() << "run by the ProfiledProgram tests";
  std::string name = role;
  if (name == "calls") {
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    CUdevice device;
    ASSERT_NE(cuDeviceGet(&device, count + 5), CUDA_SUCCESS) << "failed calls are not recorded";
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
  } else if (name == "settings") {
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    Profiler* profiler = libraryContext()->profiler;
    ASSERT_NE(profiler, nullptr);
    std::printf("kernels %d memops %d\n", profiler->profileKernels, profiler->profileMemops);
  } else if (name == "off") {
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(libraryContext()->profiler, nullptr);
    EXPECT_EQ(libraryContext()->apiCallRecorder.load(), nullptr);
  } else if (name == "unopenable") {
    int count = 0;
    EXPECT_EQ(cuDeviceGetCount(&count), CUDA_ERROR_UNKNOWN);
  }
}

} // namespace
} // namespace quorvane

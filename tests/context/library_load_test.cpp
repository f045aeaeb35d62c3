// Behaviour fixed when libquorvane loads and by its one-time initialization,
// each observed in a child process so that this process stays untouched.
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "subprocess.h"

namespace {

using quorvane::testing::runSelf;

// Each value fails in its own way: letters, a fraction, a trailing space, and 4294967296 = 2^32,
// one past the largest 32-bit unsigned value. A leading space is accepted, as
// ValidSettingsAreReadAtLoad shows.
TEST(LibraryLoad, InvalidIntegerSettingsEndTheProcessAtLoad) {
  struct Case {
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"VELDO_EXCEPTIONS", "abc"},
      {"VELDO_DETECT_LEAKS", "1.5"},
      {"CUDA_LAUNCH_BLOCKING", "1 "},
      {"VELDO_EXCEPTIONS", "4294967296"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // The settings are read when libquorvane loads, so the child aborts before it runs any
    // LoadChild case.
    auto result = runSelf("LoadChild.*", {{c.variable, c.value}});
    EXPECT_FALSE(result.exited) << result.output;
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_THAT(result.output,
                ::testing::HasSubstr(std::string(c.variable) + " is not set to a valid integer"));
  }
}

TEST(LibraryLoad, ValidSettingsAreReadAtLoad) {
  quorvane::testing::expectChildPassed(
      runSelf("LoadChild.*", {{"VELDO_EXCEPTIONS", "-2"}, {"CUDA_LAUNCH_BLOCKING", " 5"}, {"VELDO_AMD_XNACK", "off"}}));
}

QUORVANE_CHILD_TEST(LoadChild, SettingsTakenFromTheEnvironment) {
  auto* context = quorvane::LibraryContext::get(false);
  // -2 is stored as an unsigned 32-bit value: 2^32 - 2 = 0xFFFFFFFE.
  EXPECT_EQ(context->exceptionMode, 0xFFFFFFFEu);
  // The value " 5" is accepted, but the setting reads back as 1, not 5.
  EXPECT_EQ(context->launchBlocking, 1);
  // "off" is accepted for VELDO_AMD_XNACK and stored as 0.
  EXPECT_EQ(context->xnack, 0);
  EXPECT_EQ(context->initialized, 0) << "loading makes no platform call";
}

TEST(LibraryInit, MissingDeviceFileIsStoredForEveryLaterCall) {
  // Without the simulated platform: this machine has no /dev/kfd.
  auto result = runSelf("InitChild.*", {}, {"LD_PRELOAD"});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // On a machine that has /dev/kfd the child skips, and so does this test.
  if (result.output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << result.output;
  EXPECT_THAT(result.output, ::testing::HasSubstr("[  PASSED  ] 1 test"));
  // The mode set by the call that ran the initialization applies afterwards.
  EXPECT_THAT(result.output, ::testing::HasSubstr("VELDO exception: cudaLogsCurrent: Error "
                                                  "accessing /dev/kfd: No such file or directory\n"));
}

struct LoadRecorder {
  std::vector<std::string> messages;
  // user is the recorder passed at registration. The text is copied with its given length, not
  // read up to a terminator.
  static void record(void* user, CUlogLevel, char* text, size_t length) {
    static_cast<LoadRecorder*>(user)->messages.emplace_back(text, length);
  }
};

QUORVANE_CHILD_TEST(InitChild, NoDeviceFile) {
  if (access("/dev/kfd", F_OK) == 0) GTEST_SKIP() << "this machine has /dev/kfd";
  const std::string failure = "Error accessing /dev/kfd: No such file or directory";

  LoadRecorder recorder;
  ASSERT_EQ(cuLogsRegisterCallback(&LoadRecorder::record, &recorder, nullptr), CUDA_SUCCESS);
  // 77 is a marker: if the iterator still holds it, the call's body never ran.
  CUlogIterator iterator = 77;
  ASSERT_EQ(cuLogsCurrent(&iterator, 0), CUDA_SUCCESS) << "the logs API does not initialize";
  auto* context = quorvane::LibraryContext::get(false);
  EXPECT_EQ(context->initialized, 0);

  // The first call that asks for initialization runs it; the failure is
  // stored, not thrown, and the setter still takes effect.
  veldo::Exception::setMode(veldo::ExceptionModePrint);
  // initialized reads 1 after a failed initialization too: it marks that the attempt ran, not that
  // it succeeded.
  EXPECT_EQ(context->initialized, 1);
  EXPECT_EQ(veldo::Exception::getMode(), veldo::ExceptionModePrint);
  const auto* stored = context->getInitError();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->code, cudaErrorInitializationError);
  EXPECT_EQ(stored->what(), failure);
  EXPECT_EQ(quorvane::LibraryContext::get(true)->getInitError(), stored) << "runs once";

  iterator = 77;
  // Once an initialization error is stored, the driver logs call returns
  // CUDA_ERROR_NOT_INITIALIZED and leaves its output alone.
  EXPECT_EQ(cuLogsCurrent(&iterator, 0), CUDA_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(iterator, 77u) << "the body did not run";
  // A driver API failure does not set the runtime's last error. The runtime call does, and
  // cudaGetLastError reports it.
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
  EXPECT_EQ(cudaLogsCurrent(&iterator, 0), cudaErrorInitializationError);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInitializationError);
  EXPECT_EQ(cudaLogsCurrent(&iterator, 0), cudaErrorInitializationError) << "every later call";
  EXPECT_EQ(iterator, 77u);

  // There are three messages, one for each refused call after the initialization. The
  // initialization's own failure adds none to the callback.
  ASSERT_EQ(recorder.messages.size(), 3u);
  EXPECT_THAT(recorder.messages[0], ::testing::EndsWith("[cuLogsCurrent] cuLogsCurrent: " + failure));
  EXPECT_THAT(recorder.messages[1],
              ::testing::EndsWith("[cudaLogsCurrent] cudaLogsCurrent: " + failure));
}

} // namespace

// Threads annotating in the default domain while the program returns from
// main: the process ends normally, whatever they are doing when the
// library's static objects go.
#include <nvtx3/nvToolsExt.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace {

/// Each run races the exit against the threads once; a crash shows in most
/// runs, so a score of them shows it all but surely.
constexpr int runs = 20;

TEST(NvtxExit, ProcessEndsNormallyWhileThreadsAnnotateTheDefaultDomain) {
  for (int run = 0; run < runs; ++run) {
    auto result = quorvane::testing::runSelf("NvtxExitChild.*", {});
    ASSERT_TRUE(result.exited) << "run " << run << " ended by signal " << result.signal << "\n" << result.output;
    ASSERT_EQ(result.exitCode, 0) << "run " << run << "\n" << result.output;
    ASSERT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
  }
}

QUORVANE_CHILD_TEST(NvtxExitChild, ReturnsWhileThreadsAnnotate) {
  constexpr int threadCount = 4;
  static std::atomic<int> calls{0};
  for (int t = 0; t < threadCount; ++t)
    std::thread([] {
      // Until the process ends: registrations grow the string lists, so the
      // exit finds them in every state.
      for (;;) {
        nvtxDomainRegisterStringA(nullptr, "narrow string of the default domain");
        nvtxDomainRegisterStringW(nullptr, L"wide string of the default domain");
        nvtxRangePushA("range");
        nvtxRangePop();
        nvtxRangeStartA("range");
        calls.fetch_add(1, std::memory_order_relaxed);
      }
    }).detach();
  while (calls.load(std::memory_order_relaxed) < threadCount * 1000) std::this_thread::yield();
}

} // namespace

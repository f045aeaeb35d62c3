// A thread cancelled while it is inside an API call ends cleanly: the frames
// let the forced unwinding through. A frame that swallowed it would abort the
// process, so each case runs in a child process.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <quorvane/library_context.h>

#include "foundation/api_call.h"
#include "subprocess.h"

namespace {

using quorvane::ApiError;

enum class Place {
  InlineFrame,       // the body of an inline-frame call
  SharedFrame,       // the body of a shared-frame call
  NestedSharedFrame, // the body of a shared-frame call inside another one
  RegistrationFrame, // the body of a registration call
  LogCallback,       // a log callback, while the frame reports a failure
  ExportedEntryPoint // an exported entry point opening a FIFO nobody reads
};

struct CancelCase {
  const char* name;
  Place place;
};

const CancelCase cancelCases[] = {
    {"InlineFrame", Place::InlineFrame},
    {"SharedFrame", Place::SharedFrame},
    {"NestedSharedFrame", Place::NestedSharedFrame},
    {"RegistrationFrame", Place::RegistrationFrame},
    {"LogCallback", Place::LogCallback},
    {"ExportedEntryPoint", Place::ExportedEntryPoint},
};

const char cudaThing[] = "cudaThing";
const char cudaInner[] = "cudaInner";

std::atomic<bool> entered{false};

/// Blocks in a cancellation point until the thread is cancelled.
void blockUntilCancelled() {
  entered.store(true);
  for (;;) pause();
}

void logCallback(void*, int, const char*, std::uint64_t) { blockUntilCancelled(); }

struct Scenario {
  Place place;
  std::string fifo;
};

void* runScenario(void* argument) {
  const Scenario& scenario = *static_cast<const Scenario*>(argument);
  switch (scenario.place) {
  case Place::InlineFrame:
    quorvane::runApiCallInline(cudaThing, [] { blockUntilCancelled(); });
    break;
  case Place::SharedFrame: {
    std::function<void()> body = [] { blockUntilCancelled(); };
    quorvane::runApiCall(cudaThing, body, 1);
    break;
  }
  case Place::NestedSharedFrame: {
    std::function<void()> body = [] {
      std::function<void()> inner = [] { blockUntilCancelled(); };
      quorvane::runApiCall(cudaInner, inner, 1);
    };
    quorvane::runApiCall(cudaThing, body, 1);
    break;
  }
  case Place::RegistrationFrame:
    quorvane::runRegistrationCall(cudaThing, [] { blockUntilCancelled(); });
    break;
  case Place::LogCallback:
    quorvane::libraryContext()->errorLog.addCallback(&logCallback, nullptr);
    quorvane::runApiCallInline(cudaThing, [] { throw ApiError(cudaErrorInvalidValue, "m"); });
    break;
  case Place::ExportedEntryPoint:
    entered.store(true);
    cuLogsDumpToFile(nullptr, scenario.fifo.c_str(), 0);
    break;
  }
  return nullptr;
}

const char* childCase() { return std::getenv("QUORVANE_CANCEL_TEST_CASE"); }

QUORVANE_CHILD_TEST(ApiCallCancelChild, CancelInsideTheCall) {
  const char* name = childCase();
  ASSERT_NE(name, nullptr) << "the parent names the case";
  const CancelCase* found = nullptr;
  for (const CancelCase& c : cancelCases)
    if (std::string(c.name) == name) found = &c;
  ASSERT_NE(found, nullptr) << name;

  Scenario scenario{found->place, ::testing::TempDir() + "quorvane_cancel_fifo_" + std::to_string(getpid())};
  if (found->place == Place::ExportedEntryPoint) {
    ASSERT_EQ(mkfifo(scenario.fifo.c_str(), 0600), 0);
  }

  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &runScenario, &scenario), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!entered.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered.load());
  // Give the thread time to reach its blocking call; a cancellation that
  // arrives before it is acted upon there all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(pthread_cancel(thread), 0);

  timespec limit{};
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 30;
  void* result = nullptr;
  ASSERT_EQ(pthread_timedjoin_np(thread, &result, &limit), 0) << "the cancelled thread did not end";
  EXPECT_EQ(result, PTHREAD_CANCELED);
  if (found->place == Place::ExportedEntryPoint) unlink(scenario.fifo.c_str());
}

TEST(ApiCallCancel, CancelledThreadEndsCleanly) {
  for (const CancelCase& c : cancelCases) {
    SCOPED_TRACE(c.name);
    quorvane::testing::expectChildPassed(
        quorvane::testing::runSelf("ApiCallCancelChild.*", {{"QUORVANE_CANCEL_TEST_CASE", c.name}}));
  }
}

} // namespace

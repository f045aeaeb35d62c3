// The logs, error-name and last-error entry points as libquorvane exports them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/library_context.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "scratch_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;

// getline drops a trailing newline without adding an empty line, so the count equals the number of
// messages.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct Recorder {
  std::vector<std::string> messages;
  // `user` is the Recorder given at registration. The message is built from `length`, so `text`
  // need not end in a null, and every message must arrive at error level.
  static void record(void* user, CUlogLevel level, char* text, size_t length) {
    EXPECT_EQ(level, CU_LOG_LEVEL_ERROR);
    static_cast<Recorder*>(user)->messages.emplace_back(text, length);
  }
};

class LogsApi : public ::testing::Test {
protected:
  // Clears this thread's last runtime error, so that failures in earlier tests cannot leak into
  // the peek and get checks.
  void SetUp() override { cudaGetLastError(); }
};

// Both null-iterator calls fail and log a message, but only the runtime call sets the runtime's
// last error. Peek reads that error without clearing it, get returns it and then clears it, and a
// later successful runtime call leaves it in place.
TEST_F(LogsApi, NullIteratorFailsUnderEachApi) {
  Recorder recorder;
  CUlogsCallbackHandle handle = nullptr;
  ASSERT_EQ(cuLogsRegisterCallback(&Recorder::record, &recorder, &handle), CUDA_SUCCESS);

  EXPECT_EQ(cuLogsCurrent(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "driver calls keep the last error";
  EXPECT_EQ(cudaLogsCurrent(nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
  cudaLogIterator iterator;
  EXPECT_EQ(cudaLogsCurrent(&iterator, 0), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue) << "success does not reset it";
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  EXPECT_EQ(cuLogsUnregisterCallback(handle), CUDA_SUCCESS);
  // Each message carries the entry point's tag and arrives in call order.
  EXPECT_THAT(recorder.messages,
              ElementsAre(EndsWith("[CUDA][E][cuLogsCurrent] cuLogsCurrent: `iterator_out` is null"),
                          EndsWith("[CUDA][E][cudaLogsCurrent] cudaLogsCurrent: `iterator_out` is "
                                   "null")));
}

TEST_F(LogsApi, DumpToFileSinceAnIterator) {
  CUlogIterator iterator;
  ASSERT_EQ(cuLogsCurrent(&iterator, 0), CUDA_SUCCESS);
  // These three failing calls log three messages between `iterator` and `expectedAfter`.
  for (int i = 0; i < 3; ++i) cuLogsCurrent(nullptr, 0);
  CUlogIterator expectedAfter;
  cuLogsCurrent(&expectedAfter, 0);

  const quorvane::test::ScratchFolder scratch;
  const std::string path = (scratch.path() / "logs.txt").string();
  ASSERT_EQ(cuLogsDumpToFile(&iterator, path.c_str(), 0), CUDA_SUCCESS);
  // The dump moves the iterator to just past the messages it wrote.
  EXPECT_EQ(iterator, expectedAfter);
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  std::vector<std::string> lines = splitLines(content.str());
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) EXPECT_THAT(line, EndsWith("`iterator_out` is null"));
  EXPECT_EQ(content.str().back(), '\n');

  // A null path is refused.
  EXPECT_EQ(cuLogsDumpToFile(&iterator, nullptr, 0), CUDA_ERROR_INVALID_VALUE);
}

TEST_F(LogsApi, DumpThatDoesNotReachTheFileFailsAndKeepsTheIterator) {
  cuLogsCurrent(nullptr, 0); // something to write
  const quorvane::test::ScratchFolder scratch;
  const struct {
    const char* name;
    std::string path;
    CUresult code;
  } cases[] = {
      {"missing directory", scratch.missing("x"), CUDA_ERROR_INVALID_VALUE},
      {"a directory", ::testing::TempDir(), CUDA_ERROR_INVALID_VALUE},
      {"a device that is always full", "/dev/full", CUDA_ERROR_OPERATING_SYSTEM},
  };
  for (const auto& c : cases) {
    // Skips the always-full device where it cannot be opened, for example on systems that lack it.
    if (c.code == CUDA_ERROR_OPERATING_SYSTEM && !std::ifstream(c.path)) continue;
    CUlogIterator iterator = 0;
    EXPECT_EQ(cuLogsDumpToFile(&iterator, c.path.c_str(), 0), c.code) << c.name;
    EXPECT_EQ(iterator, 0u) << c.name;
    // The runtime returns the same numeric code as the driver and also leaves the iterator at 0.
    EXPECT_EQ(cudaLogsDumpToFile(&iterator, c.path.c_str(), 0), static_cast<cudaError_t>(c.code))
        << c.name;
    EXPECT_EQ(iterator, 0u) << c.name;
  }
}

TEST_F(LogsApi, DumpToMemoryChecksItsArguments) {
  CUlogIterator iterator;
  ASSERT_EQ(cuLogsCurrent(&iterator, 0), CUDA_SUCCESS);
  // One message is logged after `iterator` was taken.
  cuLogsCurrent(nullptr, 0);
  CUlogIterator before = iterator;

  Recorder recorder;
  CUlogsCallbackHandle handle;
  cuLogsRegisterCallback(&Recorder::record, &recorder, &handle);
  EXPECT_EQ(cuLogsDumpToMemory(&iterator, nullptr, nullptr, 0), CUDA_ERROR_INVALID_VALUE);
  char small[8];
  size_t size = sizeof(small);
  // Eight bytes hold no whole message: the call fails, sets size to 0 and logs a message of its
  // own.
  EXPECT_EQ(cuLogsDumpToMemory(&iterator, small, &size, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(iterator, before) << "a failed dump leaves the iterator";
  cuLogsUnregisterCallback(handle);
  EXPECT_THAT(recorder.messages,
              ElementsAre(EndsWith("cuLogsDumpToMemory: `buffer` is null"),
                          EndsWith("cuLogsDumpToMemory: Log buffer was too small to hold any "
                                   "messages")));

  char buffer[4096];
  size = sizeof(buffer);
  ASSERT_EQ(cudaLogsDumpToMemory(&iterator, buffer, &size, 0), cudaSuccess);
  // The size reported after a successful dump counts the terminating null.
  EXPECT_EQ(size, std::string(buffer).size() + 1);
  // The window from the unchanged iterator holds three lines: the message from the call above and
  // the two argument errors logged since then.
  EXPECT_EQ(splitLines(buffer).size(), 3u);
  EXPECT_THAT(std::string(buffer), EndsWith("too small to hold any messages"));
}

TEST_F(LogsApi, CallbackRegistration) {
  // All-null arguments are refused.
  EXPECT_EQ(cuLogsRegisterCallback(nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);

  // Without a handle it can never be unregistered, so it must outlive the test.
  static Recorder recorder;
  ASSERT_EQ(cuLogsRegisterCallback(&Recorder::record, &recorder, nullptr), CUDA_SUCCESS)
      << "registers without handing out the handle";
  cuLogsCurrent(nullptr, 0);
  EXPECT_EQ(recorder.messages.size(), 1u);
  // A handle value that was never handed out still makes unregistering report success.
  EXPECT_EQ(cudaLogsUnregisterCallback(reinterpret_cast<cudaLogsCallbackHandle>(0x10)),
            cudaSuccess);
}

TEST_F(LogsApi, RethrowModeReachesTheApplicationAsVeldoException) {
  auto* context = quorvane::LibraryContext::get(false);
  // Under rethrow mode the error reaches the caller as a veldo::Exception. Its what() is the log
  // text, and its ErrorCodeException<cudaError> type carries the code.
  context->exceptionMode = veldo::ExceptionModeRethrow;
  try {
    cudaLogsCurrent(nullptr, 0);
    // Reached only if the call returned instead of throwing.
    ADD_FAILURE() << "no exception";
  } catch (const veldo::Exception& e) {
    EXPECT_STREQ(e.what(), "cudaLogsCurrent: `iterator_out` is null");
    EXPECT_EQ(dynamic_cast<const veldo::ErrorCodeException<cudaError>&>(e).code,
              cudaErrorInvalidValue);
  }
  // Restores the plain mode so that later tests get return codes again; the last error was set all
  // the same.
  context->exceptionMode = 0;
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(context->initialized, 0) << "the logs API never initializes the runtime";
}

/// One dump through the entry point: the lines of the window of `iterator`,
/// which then continues after them.
using DumpSince = std::vector<std::string> (*)(CUlogIterator& iterator);

std::vector<std::string> dumpToMemorySince(CUlogIterator& iterator) {
  // The 64 KiB buffer is reused across calls. A dump with no new messages sets size to 0, and the
  // buffer's stale text must then not be split.
  static std::vector<char> buffer(1 << 16);
  size_t size = buffer.size();
  EXPECT_EQ(cuLogsDumpToMemory(&iterator, buffer.data(), &size, 0), CUDA_SUCCESS);
  return size == 0 ? std::vector<std::string>{} : splitLines(buffer.data());
}

std::vector<std::string> dumpToFileSince(CUlogIterator& iterator) {
  static const std::string path =
      ::testing::TempDir() + "quorvane_logs_race_" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(cuLogsDumpToFile(&iterator, path.c_str(), 0), CUDA_SUCCESS);
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return splitLines(content.str());
}

struct ConcurrentDumpCase {
  const char* name;
  DumpSince dump;
};

// Each dump hands back the iterator that continues exactly after what it
// returned: a message logged by another thread between the dump and the
// iterator's update would otherwise fall between two windows.
TEST_F(LogsApi, DumpsFromTheReturnedIteratorMissNoConcurrentMessage) {
  const ConcurrentDumpCase cases[] = {{"DumpToMemory", &dumpToMemorySince},
                                      {"DumpToFile", &dumpToFileSince}};
  constexpr int messageCount = 4000;
  // The logger stays this far ahead of the dumps at most, well inside the
  // ring, so every message is in some window.
  constexpr int ahead = 32;
  quorvane::ErrorLog& log = quorvane::LibraryContext::get(false)->errorLog;
  for (const ConcurrentDumpCase& c : cases) {
    SCOPED_TRACE(c.name);
    CUlogIterator iterator;
    ASSERT_EQ(cuLogsCurrent(&iterator, 0), CUDA_SUCCESS);
    // The deadline lets a lost message end both loops instead of hanging; the size check below
    // then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // `seen` is the next number the reader expects, and the logger waits while it is `ahead` or
    // more messages past it.
    std::atomic<int> seen{0};
    std::thread logger([&] {
      for (int i = 0; i < messageCount; ++i) {
        while (i - seen.load() >= ahead && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        log.add("race", "message " + std::to_string(i));
      }
    });
    std::vector<int> numbers;
    // The loop dumps until the last message number has been read.
    while ((numbers.empty() || numbers.back() != messageCount - 1) && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : c.dump(iterator)) {
        // Lines from other sources are skipped; 15 is the length of "[race] message ".
        std::size_t at = line.rfind("[race] message ");
        if (at == std::string::npos) continue;
        numbers.push_back(std::stoi(line.substr(at + 15)));
      }
      // Publishes progress so the logger can move on.
      seen.store(numbers.empty() ? 0 : numbers.back() + 1);
    }
    logger.join();
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(messageCount));
    // A gap or a duplicate breaks the match with the index.
    for (int i = 0; i < messageCount; ++i) ASSERT_EQ(numbers[i], i) << "lost or repeated";
  }
}

// The last error is kept per thread. A new thread sees success from both peek and get, while this
// thread still holds invalid value.
TEST(LastError, NewThreadStartsClean) {
  cudaLogsCurrent(nullptr, 0);
  cudaError_t peek = cudaErrorUnknown, get = cudaErrorUnknown;
  std::thread([&] {
    peek = cudaPeekAtLastError();
    get = cudaGetLastError();
  }).join();
  EXPECT_EQ(peek, cudaSuccess);
  EXPECT_EQ(get, cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(ErrorNameExports, ExportedAndDistinctPerApi) {
  const char* text = nullptr;
  // The two APIs give different texts for the same invalid-value code.
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, &text), CUDA_SUCCESS);
  EXPECT_STREQ(text, "cuda error invalid value");
  EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidValue), "invalid value");
  // Code 9 is unknown to the driver, which writes null to the output.
  EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(9), &text), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(text, nullptr);
}

} // namespace

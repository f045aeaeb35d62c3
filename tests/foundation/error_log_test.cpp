/*
 * Exercises the error log's window of recent messages: how each line is formatted, how a position
 * from current selects the messages added after it, how the window of 128 messages wraps, and how
 * dumpToMemory fills, truncates or refuses a caller's buffer. It also covers how callbacks,
 * standard error and a file receive each added line. The helpers at the top turn a dump into the
 * list of message texts, so tests compare only what follows the API name. Every test builds its
 * own ErrorLog, so no state carries from one test to the next.
 */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/error_log.h>

#include "foundation/api_error.h"
#include "scratch_folder.h"

namespace {

using quorvane::ErrorLog;
using ::testing::ElementsAre;

// Position that asks for the whole stored window instead of the messages after a given position.
constexpr std::uint32_t fromOldest = ErrorLog::fromOldest;

// getline keeps a last line that has no newline, and an empty text gives no lines at all.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

/// The message part of each line ("[E][api] message" -> "message").
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  // The inner find skips the time and thread brackets to reach the level tag; the outer find then
  // lands on the bracket that closes the API name, two characters before the text.
  for (const std::string& line : lines) result.push_back(line.substr(line.find("] ", line.find("[E][")) + 2));
  return result;
}

// Goes through dumpToStream, which takes no size, so these dumps are never cut short by a buffer.
std::vector<std::string> dumpMessages(const ErrorLog& log, std::uint32_t iterator) {
  std::ostringstream out;
  log.dumpToStream(iterator, out);
  return messages(splitLines(out.str()));
}

void addNumbered(ErrorLog& log, int from, int to) {
  // Numbers run from from to to inclusive under one API name, so order and window can be read off
  // the numbers.
  for (int i = from; i <= to; ++i) log.add("cudaMalloc", "message " + std::to_string(i));
}

TEST(ErrorLog, LineFormat) {
  ErrorLog log;
  std::string received;
  // The callback gets back the user pointer, the level and a text of explicit length; assign
  // copies exactly length characters.
  log.addCallback(
      [](void* user, int level, const char* text, std::uint64_t length) {
        EXPECT_EQ(level, 0);
        static_cast<std::string*>(user)->assign(text, length);
      },
      &received);
  log.add("cudaMalloc", "bad");

  // The second bracket of a line carries std::hash of the adding thread's id, so the same hash
  // computed here must appear there.
  std::size_t hash = std::hash<std::thread::id>()(std::this_thread::get_id());
  // A full match fixes the order: time, thread hash, the CUDA tag, level E, API name, then one
  // space and the text, with no trailing newline.
  EXPECT_THAT(received, ::testing::MatchesRegex(R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\])"
                                                R"(\[[0-9]+\]\[CUDA\]\[E\]\[cudaMalloc\] bad)"));
  int hour = -1, minute = -1, second = -1, millisecond = -1;
  unsigned long threadHash = 0;
  ASSERT_EQ(std::sscanf(received.c_str(), "[%d:%d:%d.%d][%lu]", &hour, &minute, &second,
                        &millisecond, &threadHash),
            5);
  EXPECT_LT(hour, 24);
  EXPECT_LT(minute, 60);
  // 61 leaves room for a leap second.
  EXPECT_LT(second, 61);
  EXPECT_LT(millisecond, 1000);
  EXPECT_EQ(threadHash, hash);
  // 28 fixed characters: 14 for [HH:MM:SS.mmm], 2 for the hash brackets, 6 for [CUDA], 3 for [E],
  // 2 for the API name brackets and 1 space; then the hash digits, 10 for cudaMalloc and 3 for
  // bad.
  EXPECT_EQ(received.size(), 28 + std::to_string(hash).size() + std::strlen("cudaMalloc") + 3);

  char buffer[256];
  std::uint64_t size = sizeof(buffer);
  log.dumpToMemory(fromOldest, buffer, &size);
  // The reported size counts a terminating zero after the single line, which is why the buffer
  // reads back as a C string.
  EXPECT_EQ(size, received.size() + 1);
  EXPECT_EQ(std::string(buffer), received) << "the callback and the log hold the same text";
}

TEST(ErrorLog, WindowsBeforeWrapping) {
  ErrorLog log;
  // A new log is at position 0 with an empty window.
  EXPECT_EQ(log.current(), 0u);
  EXPECT_TRUE(dumpMessages(log, fromOldest).empty());
  addNumbered(log, 1, 3);
  std::uint32_t iterator = log.current();
  // While fewer than 128 messages exist, current equals the number added so far.
  EXPECT_EQ(iterator, 3u);
  addNumbered(log, 4, 5);
  EXPECT_THAT(dumpMessages(log, iterator), ElementsAre("message 4", "message 5"));
  EXPECT_EQ(dumpMessages(log, fromOldest).size(), 5u);
  // A position equal to current, here 5 after five adds, names nothing; 90 lies beyond the five
  // stored, so it also yields nothing.
  EXPECT_TRUE(dumpMessages(log, 5).empty());
  EXPECT_TRUE(dumpMessages(log, 90).empty()) << "past the newest message";
}

TEST(ErrorLog, NewestMessageStaysInTheWindowAfterWrapping) {
  ErrorLog log;
  addNumbered(log, 1, 128);
  // After exactly 128 adds the position wraps to 0 while the window stays full, so current acts as
  // the count modulo 128.
  EXPECT_EQ(log.current(), 0u);
  std::vector<std::string> all = dumpMessages(log, fromOldest);
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(all.front(), "message 1");
  EXPECT_EQ(all.back(), "message 128");

  addNumbered(log, 129, 130);
  // Two more adds push out messages 1 and 2: 130 modulo 128 is 2, and the window now runs from 3
  // to 130.
  EXPECT_EQ(log.current(), 2u);
  all = dumpMessages(log, fromOldest);
  ASSERT_EQ(all.size(), 128u);
  EXPECT_EQ(all.front(), "message 3");
  EXPECT_EQ(all.back(), "message 130");
}

TEST(ErrorLog, IteratorAcrossTheWrap) {
  ErrorLog log;
  addNumbered(log, 1, 120);
  // Taken at 120 and used after the count reached 133 (position 5), so the dump must run from slot
  // 120 across the wrap to slot 4: 13 messages.
  std::uint32_t iterator = log.current();
  addNumbered(log, 121, 133);
  std::vector<std::string> since = dumpMessages(log, iterator);
  ASSERT_EQ(since.size(), 13u);
  EXPECT_EQ(since.front(), "message 121");
  EXPECT_EQ(since.back(), "message 133");
  EXPECT_TRUE(dumpMessages(log, log.current()).empty());
}

TEST(ErrorLog, DumpToMemoryEdges) {
  ErrorLog log;
  log.add("cudaA", std::string(100, 'a'));
  log.add("cudaB", std::string(100, 'b'));
  std::vector<char> buffer(1024, 'x');

  std::uint64_t size = buffer.size();
  log.dumpToMemory(fromOldest, buffer.data(), &size);
  // total is all the window needs: both lines, one newline between them and the terminating zero.
  std::uint64_t total = size;
  std::vector<std::string> lines = splitLines(buffer.data());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(total, lines[0].size() + lines[1].size() + 2);

  // Exactly the size the whole window needs holds every message, untruncated.
  std::fill(buffer.begin(), buffer.end(), 'x');
  size = total;
  log.dumpToMemory(fromOldest, buffer.data(), &size);
  EXPECT_EQ(size, total);
  EXPECT_EQ(splitLines(buffer.data()), lines);

  // Room for the first message only: the truncation line, then that message.
  std::fill(buffer.begin(), buffer.end(), 'x');
  // One message, its terminator and 32 more bytes; with its newline, the truncation line itself
  // takes 30 characters.
  size = lines[0].size() + 1 + 32;
  log.dumpToMemory(fromOldest, buffer.data(), &size);
  // Even when it truncates, size returns the total the whole window needs.
  EXPECT_EQ(size, total);
  EXPECT_EQ(std::string(buffer.data()), "---- MESSAGE BUFFER TRUNCATED\n" + lines[0]);

  // Less than that: refused, nothing reported.
  size = lines[0].size() + 32;
  try {
    log.dumpToMemory(fromOldest, buffer.data(), &size);
    FAIL();
  } catch (const quorvane::ApiError& e) {
    EXPECT_EQ(e.code, cudaErrorInvalidValue);
    EXPECT_STREQ(e.what(), "Log buffer was too small to hold any messages");
  }
  // A refused dump leaves size at 0.
  EXPECT_EQ(size, 0u);

  // An empty window leaves the buffer alone.
  buffer[0] = 'x';
  size = buffer.size();
  // With current as the position nothing is selected: size comes back 0 and not even a terminator
  // is written.
  log.dumpToMemory(log.current(), buffer.data(), &size);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(buffer[0], 'x');
}

TEST(ErrorLog, CallbacksInOrderAndRemovable) {
  ErrorLog log;
  std::vector<std::string> seen;
  // Keeps only the last word of each line, the message text, since the rest carries a timestamp.
  auto record = [](void* user, int, const char* text, std::uint64_t) {
    auto* seen = static_cast<std::vector<std::string>*>(user);
    seen->push_back(std::string(text).substr(std::string(text).rfind(' ') + 1));
  };
  ErrorLog::LogCallback* first = log.addCallback(record, &seen);
  // The same function and user pointer registered twice makes two entries, each called on every
  // add.
  log.addCallback(record, &seen);
  log.add("cudaA", "one");
  // The pointer addCallback returned is what identifies the entry to remove.
  log.removeCallback(first);
  log.removeCallback(reinterpret_cast<void*>(0x1234)); // unknown: ignored
  log.add("cudaA", "two");
  // Both callbacks saw one, in registration order; only the second was still there for two.
  EXPECT_THAT(seen, ElementsAre("one", "one", "two"));
}

TEST(ErrorLog, CallbackMayUseTheLogFromInside) {
  ErrorLog log;
  // current is preset to 99 so a value stored by the callback can be told apart.
  struct State {
    ErrorLog* log;
    ErrorLog::LogCallback* self;
    std::uint32_t current;
    int calls;
  } state{&log, nullptr, 99, 0};
  state.self = log.addCallback(
      [](void* user, int, const char*, std::uint64_t) {
        auto* s = static_cast<State*>(user);
        ++s->calls;
        s->current = s->log->current();
        s->log->removeCallback(s->self);
      },
      &state);
  log.add("cudaA", "one");
  log.add("cudaA", "two");
  EXPECT_EQ(state.calls, 1);
  // The callback read position 1 during the first add, so the message is stored before callbacks
  // run; calls of 1 shows its own removal from inside took effect before the second add.
  EXPECT_EQ(state.current, 1u);
}

TEST(ErrorLog, OutputToStandardError) {
  ErrorLog log;
  log.setOutput("stderr");
  ::testing::internal::CaptureStderr();
  log.add("cudaMalloc", "to stderr");
  // Flushing before the capture ends makes sure text written through std::cerr is in the captured
  // output.
  std::cerr.flush();
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::MatchesRegex(R"(\[.*\]\[CUDA\]\[E\]\[cudaMalloc\] to stderr
)"));
}

TEST(ErrorLog, OutputToAFile) {
  const quorvane::test::ScratchFolder scratch;
  const std::string path = (scratch.path() / "log.txt").string();
  {
    // The log lives in its own scope, so it and its file output are destroyed before the file is
    // read back.
    ErrorLog log;
    log.setOutput(path.c_str());
    log.add("cudaA", "first");
    log.add("cudaB", "second");
  }
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_THAT(messages(splitLines(content.str())), ElementsAre("first", "second"));
}

TEST(ErrorLog, UnopenableOutputIsReportedOnce) {
  ErrorLog log;
  const quorvane::test::ScratchFolder scratch;
  const std::string missing = scratch.missing("log.txt");
  ::testing::internal::CaptureStderr();
  // Capture started just before this, so a report about the failed open is captured along with
  // anything the adds print.
  log.setOutput(missing.c_str());
  log.add("cudaA", "lost");
  log.add("cudaA", "lost");
  std::string printed = ::testing::internal::GetCapturedStderr();
  // Exactly one line, naming the path: the unopenable output is reported once, not on every add.
  EXPECT_THAT(splitLines(printed),
              ElementsAre(::testing::HasSubstr(missing)));
  EXPECT_EQ(dumpMessages(log, fromOldest).size(), 2u) << "the log itself keeps the messages";
}

TEST(ErrorLog, ConcurrentAddsAndDumpsSeeWholeMessages) {
  ErrorLog log;
  std::atomic<bool> stop{false};
  std::atomic<int> badLines{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&log, t] {
      // Each message is 10 to 59 copies of the writer's own letter, so a torn or mixed message
      // shows in its content alone.
      for (int i = 0; i < 2000; ++i) log.add("cudaMalloc", std::string(10 + (i + t) % 50, 'a' + t));
    });
  std::thread reader([&] {
    std::vector<char> buffer(1 << 16);
    while (!stop) {
      std::uint64_t size = buffer.size();
      log.dumpToMemory(fromOldest, buffer.data(), &size);
      // Early on the window can be empty, which reports size 0.
      if (size == 0) continue;
      for (const std::string& line : splitLines(buffer.data())) {
        // On a truncation line both finds miss and the remainder from its second character mixes
        // characters, counting as bad; 128 lines of at most about 120 characters fit in 64 KiB, so
        // no truncation happens.
        std::string message = line.substr(line.find("] ", line.find("[E][")) + 2);
        if (message.size() < 10 || message.find_first_not_of(message[0]) != std::string::npos)
          ++badLines;
      }
    }
  });
  for (auto& writer : writers) writer.join();
  stop = true;
  reader.join();
  EXPECT_EQ(badLines, 0);
  // 6000 adds leave only the last 128 in the window.
  EXPECT_EQ(dumpMessages(log, fromOldest).size(), 128u);
}

} // namespace

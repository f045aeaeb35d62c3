/*
 * Tests ExternalProgramExecution, which runs a child program with given argument strings and input
 * bytes and returns its exit status, its standard output as bytes and its standard error as a
 * string. The cases cover pipe-sized deadlocks, the filtered environment, exec failures, death by
 * signal, SIGPIPE and callers whose standard descriptors are closed. They also cover command
 * tracing, which VELDO_PRINT_CMDS and VELDO_PRINT_CMDS_STDIN switch on.
 */
#include <quorvane/external_program_execution.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "stderr_capture.h"

namespace quorvane {
namespace {

using ApiError = veldo::ErrorCodeException<cudaError>;

// A view with no copy: it is valid only while text lives, which in run covers the constructor
// call.
std::span<const std::byte> bytesOf(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::string textOf(const std::vector<std::byte>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An empty input is the default, which closes the child's standard input at once.
ExternalProgramExecution run(std::vector<const char*> arguments, const std::string& input = {}) {
  return ExternalProgramExecution(arguments, bytesOf(input));
}

/// Runs a body with the tracing switches set as given, then unsets them.
class ChildProgramTest : public ::testing::Test {
protected:
  // Unset after each test so that a trace case can't leave tracing on for later tests.
  void TearDown() override {
    unsetenv("VELDO_PRINT_CMDS");
    unsetenv("VELDO_PRINT_CMDS_STDIN");
  }
};

// Both outputs are far beyond a Linux pipe's usual 64 KiB, so the test would hang unless both
// streams are read as they fill, not one to its end first.
TEST_F(ChildProgramTest, CollectsOutputsLargerThanAPipeAndTheExitStatus) {
  auto result = run({"sh", "-c",
                     "head -c 300000 /dev/zero | tr '\\0' o; "
                     "head -c 200000 /dev/zero | tr '\\0' e >&2; exit 3"});
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(textOf(result.standardOutput), std::string(300000, 'o'));
  EXPECT_EQ(result.standardError, std::string(200000, 'e'));
}

// The input grows until it reaches at least 1 MiB, and cat writes back while it reads, so writing
// all the input before reading any output would deadlock.
TEST_F(ChildProgramTest, FeedsInputLargerThanAPipeWhileDrainingOutput) {
  std::string input;
  for (int i = 0; input.size() < (1u << 20); ++i)
    input += std::to_string(i) + '\n';
  auto result = run({"cat"}, input);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(textOf(result.standardOutput), input);
}

// The trailing nullptr ends the vector and is not passed on: sh gets "zero" as $0 and no further
// operands.
TEST_F(ChildProgramTest, ArgumentVectorMayEndWithItsNullPointer) {
  auto result = run({"sh", "-c", "echo \"$0\" \"$#\"", "zero", nullptr});
  EXPECT_EQ(textOf(result.standardOutput), "zero 0\n");
}

// cat returns at once only because its input is closed; an open, unwritten pipe would block it.
TEST_F(ChildProgramTest, EmptyInputClosesTheChildsStandardInput) {
  auto result = run({"sh", "-c", "cat; echo done"});
  EXPECT_EQ(textOf(result.standardOutput), "done\n");
}

// HOMEWORK shows that names match exactly, not by prefix.
TEST_F(ChildProgramTest, ChildGetsOnlyTheFiveUserVariables) {
  setenv("HOME", "/home/quorvane-test", 1);
  setenv("LANG", "C", 1);
  setenv("LANGUAGE", "en", 1);
  setenv("LOGNAME", "qv", 1);
  setenv("USER", "qv", 1);
  setenv("QUORVANE_TEST_SECRET", "1", 1);
  setenv("HOMEWORK", "no", 1);
  auto result = run({"env"});
  unsetenv("QUORVANE_TEST_SECRET");
  unsetenv("HOMEWORK");

  std::set<std::string> lines;
  std::istringstream output(textOf(result.standardOutput));
  for (std::string line; std::getline(output, line);)
    lines.insert(line);
  EXPECT_EQ(lines, (std::set<std::string>{"HOME=/home/quorvane-test", "LANG=C", "LANGUAGE=en",
                                          "LOGNAME=qv", "USER=qv"}));
}

TEST_F(ChildProgramTest, MissingProgramReportsTheExecFailure) {
  try {
    run({"quorvane-no-such-program", "x"});
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorOperatingSystem);
    EXPECT_STREQ(error.what(), "Could not execute child process \"quorvane-no-such-program\".: "
                               "No such file or directory");
  }
}

// The child exits without reading 8 MiB, so the writes fail; the resulting SIGPIPE must neither
// kill the test nor stay pending nor change the signal mask, and running three times checks that
// again and again.
TEST_F(ChildProgramTest, ChildThatIgnoresItsInputDoesNotKillTheCaller) {
  std::string input(8 << 20, 'x');
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  for (int i = 0; i < 3; ++i) {
    auto result = run({"sh", "-c", "exit 4"}, input);
    EXPECT_EQ(result.exitStatus, 4);
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// Death by signal raises instead of returning a status, and the message includes the signal number
// and what the child wrote to standard error.
TEST_F(ChildProgramTest, ChildKilledBySignalIsReportedAsSuch) {
  try {
    run({"sh", "-c", "echo dying >&2; kill -KILL $$"});
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorOperatingSystem);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("\"sh\" was killed by signal 9"));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("dying"));
  }
}

/// What a child program run from a process with some standard descriptors
/// closed must still see: its input on 0, its output on 1, its error on 2.
struct ClosedDescriptorsCase {
  const char* name;
  std::vector<int> closed;
};

/// Runs in a forked copy of the test: closes the descriptors, runs a child
/// program and reports by exit status (0: as expected), since its standard
/// output and error may be gone.
[[noreturn]] void runWithDescriptorsClosed(const std::vector<int>& closed) {
  // With 0, 1 or 2 closed, new pipes may take those numbers, and the child must still get its own
  // pipes on them.
  for (int fd : closed) ::close(fd);
  int status = 1;
  try {
    auto result = run({"sh", "-c", "cat; echo err >&2; exit 5"}, "input bytes");
    if (result.exitStatus == 5 && textOf(result.standardOutput) == "input bytes" && result.standardError == "err\n")
      status = 0;
    else
      status = 2;
  } catch (...) {
    status = 3;
  }
  // The parent's standard descriptors are as they were: none was taken over.
  for (int fd : closed)
    if (fcntl(fd, F_GETFD) != -1) status = 4;
  // _exit skips atexit handlers and stdio flushing in the forked copy.
  _exit(status);
}

TEST_F(ChildProgramTest, ChildGetsItsPipesWhateverStandardDescriptorsTheCallerLacks) {
  const ClosedDescriptorsCase cases[] = {
      {"InputClosed", {0}},
      {"OutputClosed", {1}},
      {"ErrorClosed", {2}},
      {"InputAndErrorClosed", {0, 2}},
      {"AllClosed", {0, 1, 2}},
  };
  for (const ClosedDescriptorsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case forks so that closing descriptors leaves the test process untouched.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) runWithDescriptorsClosed(c.closed);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: wrong output, 3: failed, 4: a standard descriptor was left open";
  }
}

struct TraceCase {
  const char* name;
  const char* printCommands; // VELDO_PRINT_CMDS, null: unset
  const char* printInput;    // VELDO_PRINT_CMDS_STDIN, null: unset
  std::vector<const char*> arguments;
  std::string input;
  std::string expected;
};

// Arguments with blanks, or empty ones, are quoted, with quotes and backslashes escaped; input
// follows the command as it is, or as <binary> when it holds a NUL; "1" and "yes" switch tracing
// on, while "off" and "0" switch it off.
TEST_F(ChildProgramTest, TracesCommandsOnStandardError) {
  const TraceCase cases[] = {
      {"plain, blank and empty arguments",
       "1",
       nullptr,
       {"true", "a", "b c", ""},
       "",
       "VELDO library executing: true a \"b c\" \"\"\n"},
      {"quotes and backslashes escaped",
       "yes",
       nullptr,
       {"true", "say \"hi\"", "a\\b"},
       "",
       "VELDO library executing: true \"say \\\"hi\\\"\" \"a\\\\b\"\n"},
      {"text input follows as it is",
       "1",
       "1",
       {"true"},
       "line one\n\tline two",
       "VELDO library executing: true\nline one\n\tline two"},
      {"binary input is summarized",
       "1",
       "1",
       {"true"},
       std::string("a\0b", 3),
       "VELDO library executing: true\n<binary>\n"},
      {"input not traced without its switch",
       "1",
       "0",
       {"true"},
       "hidden",
       "VELDO library executing: true\n"},
      {"nothing when switched off", "off", "1", {"true", "a"}, "x", ""},
      {"nothing when unset", nullptr, "1", {"true", "a"}, "x", ""},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.printCommands)
      setenv("VELDO_PRINT_CMDS", c.printCommands, 1);
    else
      unsetenv("VELDO_PRINT_CMDS");
    if (c.printInput)
      setenv("VELDO_PRINT_CMDS_STDIN", c.printInput, 1);
    else
      unsetenv("VELDO_PRINT_CMDS_STDIN");
    // The trace comes from the caller, not the child, since true prints nothing, so capturing this
    // process's standard error sees all of it.
    test::StderrCapture capture;
    run(c.arguments, c.input);
    EXPECT_EQ(capture.take(), c.expected);
  }
}

} // namespace
} // namespace quorvane

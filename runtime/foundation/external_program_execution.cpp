#include <quorvane/external_program_execution.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/command_trace.h"
#include "foundation/file_descriptor.h"
#include "foundation/os_error.h"

extern char** environ;

namespace quorvane {
namespace {

/// Stages of the child's error report (high half of the 8-byte record).
enum ChildStage : std::uint32_t {
  closingStandardDescriptors = 1,
  duplicatingPipe = 2,
  startingProgram = 3,
};

constexpr std::size_t readChunk = 4096;

/// The only variables a child inherits.
constexpr std::array<std::string_view, 5> inheritedVariables{
    "HOME=", "LANG=", "LANGUAGE=", "LOGNAME=", "USER="};

/// Argument and environment arrays of the child, built before `fork`: after
/// it, the child of a threaded process may only make async-signal-safe calls,
/// so it must not allocate.
struct ChildArrays {
  explicit ChildArrays(std::span<const char* const> arguments) {
    strings.assign(arguments.begin(), arguments.end());
    for (std::string& argument : strings)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (char** entry = environ; entry && *entry; ++entry) {
      std::string_view text(*entry);
      for (std::string_view prefix : inheritedVariables)
        if (text.starts_with(prefix)) {
          envp.push_back(*entry);
          break;
        }
    }
    envp.push_back(nullptr);
  }

  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

/// Blocks SIGPIPE on the calling thread while it talks to a child, so a child
/// that exits without reading its input costs a failed write (EPIPE) instead
/// of the whole application. A SIGPIPE raised by our writes is discarded
/// before the old mask comes back; one that was already pending stays.
class SigpipeBlock {
public:
  SigpipeBlock() {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
    sigset_t pending;
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  ~SigpipeBlock() {
    if (!wasPending) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec noWait{};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  }

  /// The mask to give the child back before it starts its program.
  const sigset_t& originalMask() const { return oldMask; }

private:
  sigset_t pipeSignal;
  sigset_t oldMask;
  bool wasPending = false;
};

struct Pipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

/// The lowest descriptor a pipe end may have: the child closes the standard
/// descriptors 0 to 2 and then duplicates the pipe ends onto them, so an end
/// among them (when the parent runs with a standard descriptor closed) would
/// be closed or overwritten before it is duplicated.
constexpr int firstPipeDescriptor = STDERR_FILENO + 1;

/// Moves a descriptor at or below standard error above it; close-on-exec.
FileDescriptor aboveStandardDescriptors(FileDescriptor fd) {
  if (fd.get() >= firstPipeDescriptor) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, firstPipeDescriptor);
  if (moved < 0) throwErrno(cudaErrorOperatingSystem, "Could not create pipe for child process.");
  return FileDescriptor(moved);
}

Pipe makePipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    throwErrno(cudaErrorOperatingSystem, "Could not create pipe for child process.");
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);
  return Pipe{aboveStandardDescriptors(std::move(readEnd)), aboveStandardDescriptors(std::move(writeEnd))};
}

void makeNonBlocking(const FileDescriptor& fd) {
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0) throwErrno(cudaErrorOperatingSystem, "Failed to query file descriptor flags");
  if (fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    throwErrno(cudaErrorOperatingSystem, "Failed to set file descriptor to non-blocking");
}

void closeChecked(FileDescriptor& fd) {
  if (fd.close() != 0 && errno != EINTR)
    throwErrno(cudaErrorOperatingSystem, "Could not close file descriptor");
}

/// Runs in the child after `fork`: async-signal-safe calls only.
[[noreturn]] void runChild(const ChildArrays& arrays, Pipe& input, Pipe& output, Pipe& error,
                           Pipe& report, const sigset_t& signalMask) {
  auto fail = [&](ChildStage stage, int errorNumber) {
    std::uint64_t record = std::uint64_t{stage} << 32 | static_cast<std::uint32_t>(errorNumber);
    [[maybe_unused]] ssize_t written = write(report.writeEnd.get(), &record, sizeof record);
    _exit(255);
  };
  for (int fd = 0; fd <= 2; ++fd)
    while (close(fd) != 0) {
      // A standard descriptor the parent never had is as good as closed.
      if (errno == EBADF) break;
      if (errno != EINTR) fail(closingStandardDescriptors, errno);
    }
  const int sources[3] = {input.readEnd.get(), output.writeEnd.get(), error.writeEnd.get()};
  for (int fd = 0; fd <= 2; ++fd)
    while (dup2(sources[fd], fd) < 0)
      if (errno != EINTR) fail(duplicatingPipe, errno);
  // The program must not start with SIGPIPE blocked; the child has one
  // thread, so the process mask is the thread's.
  sigprocmask(SIG_SETMASK, &signalMask, nullptr);
  execvpe(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
  fail(startingProgram, errno);
  _exit(255);
}

/// Kills and collects a child that a failure left behind, so no zombie or
/// orphan outlives the exception.
class ChildReaper {
public:
  explicit ChildReaper(pid_t pid) : pid(pid) {}
  ChildReaper(const ChildReaper&) = delete;
  ChildReaper& operator=(const ChildReaper&) = delete;
  ~ChildReaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  void collected() { pid = -1; }

private:
  pid_t pid;
};

/// Raises the failure a child reported; a record with error number 0 says
/// nothing and is ignored.
void checkChildReport(std::uint64_t record, const char* program) {
  auto stage = static_cast<std::uint32_t>(record >> 32);
  auto errorNumber = static_cast<int>(record & 0xffffffffu);
  std::string text;
  switch (stage) {
  case startingProgram:
    text = std::string("Could not execute child process \"") + program + "\".";
    break;
  case duplicatingPipe:
    text = "Could not duplicate pipe file descriptor in child process.";
    break;
  case closingStandardDescriptors:
    text = "Could not close standard IO file descriptor in child process.";
    break;
  default:
    text = "Unknown error in child process (" + std::to_string(stage) + ").";
    break;
  }
  checkErrorNumber(errorNumber, cudaErrorOperatingSystem, text.c_str());
}

/// Reads what is there; returns false at end of file.
template <class Buffer>
bool readInto(const FileDescriptor& fd, Buffer& buffer) {
  char chunk[readChunk];
  ssize_t got = read(fd.get(), chunk, sizeof chunk);
  if (got == 0) return false;
  if (got < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    throwErrno(cudaErrorOperatingSystem, "Could not read from pipe for child process");
  }
  auto* bytes = reinterpret_cast<const typename Buffer::value_type*>(chunk);
  buffer.insert(buffer.end(), bytes, bytes + got);
  return true;
}

/// Feeds the child's input and drains its three pipes in one loop, so a
/// child that fills its output while we still write its input cannot block
/// the exchange.
class Exchange {
public:
  Exchange(std::span<const std::byte> input, Pipe& in, Pipe& out, Pipe& err, Pipe& report,
           ExternalProgramExecution& run, const char* program)
      : input(input), in(in.writeEnd), out(out.readEnd), err(err.readEnd), report(report.readEnd),
        run(run), program(program) {}

  void runToEnd() {
    while (in.isOpen() || out.isOpen() || err.isOpen() || report.isOpen()) {
      pollfd fds[4];
      nfds_t count = 0;
      auto watch = [&](FileDescriptor& fd, short events) -> pollfd* {
        if (!fd.isOpen()) return nullptr;
        fds[count] = pollfd{fd.get(), events, 0};
        return &fds[count++];
      };
      pollfd* reportPoll = watch(report, POLLIN);
      pollfd* inPoll = watch(in, POLLOUT);
      pollfd* outPoll = watch(out, POLLIN);
      pollfd* errPoll = watch(err, POLLIN);
      if (poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        throwErrno(cudaErrorOperatingSystem,
                   "Could not wait for communication with child process.");
      }
      if (reportPoll && reportPoll->revents) readReport();
      if (inPoll && inPoll->revents) writeInput();
      if (outPoll && outPoll->revents && !readInto(out, run.standardOutput)) closeChecked(out);
      if (errPoll && errPoll->revents && !readInto(err, run.standardError)) closeChecked(err);
    }
  }

private:
  void readReport() {
    if (!readInto(report, reportBuffer)) closeChecked(report);
    if (reportBuffer.size() < sizeof(std::uint64_t)) return;
    std::uint64_t record;
    std::memcpy(&record, reportBuffer.data(), sizeof record);
    checkChildReport(record, program);
  }

  void writeInput() {
    if (written == input.size()) {
      closeChecked(in);
      return;
    }
    ssize_t result = write(in.get(), input.data() + written, input.size() - written);
    if (result < 0) {
      if (errno == EINTR || errno == EAGAIN) return;
      // The child closed its input without reading all of it. That is its
      // business; what it wrote and how it exited still count.
      if (errno == EPIPE) {
        closeChecked(in);
        return;
      }
      throwErrno(cudaErrorOperatingSystem, "Could not write to pipe for child process");
    }
    if (result == 0)
      throw ApiError(cudaErrorOperatingSystem, "%s",
                     "Unexpected end of file writing to pipe for child process");
    written += static_cast<std::size_t>(result);
    if (written == input.size()) closeChecked(in);
  }

  std::span<const std::byte> input;
  std::size_t written = 0;
  FileDescriptor& in;
  FileDescriptor& out;
  FileDescriptor& err;
  FileDescriptor& report;
  std::vector<char> reportBuffer;
  ExternalProgramExecution& run;
  const char* program;
};

/// Waits for the child's exit and returns its exit status.
int collectChild(pid_t pid, const char* program, const std::string& standardError) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    std::string text = "Could not wait for child process. Stderr:\n" + standardError;
    throwErrno(cudaErrorOperatingSystem, text.c_str());
  }
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    throw ApiError(cudaErrorOperatingSystem,
                   "Child process \"%s\" was killed by signal %d (%s). Stderr:\n%s", program,
                   signal, strsignal(signal), standardError.c_str());
  }
  return WEXITSTATUS(status);
}

} // namespace

ExternalProgramExecution::ExternalProgramExecution(std::span<const char* const> arguments,
                                                   std::span<const std::byte> input) {
  // Callers that hand over a C argument vector may include its closing null.
  arguments = arguments.first(static_cast<std::size_t>(
      std::find(arguments.begin(), arguments.end(), nullptr) - arguments.begin()));
  if (arguments.empty())
    throw ApiError(cudaErrorInvalidValue, "%s", "No program given to run as child process.");
  traceCommand(arguments, input);
  const ChildArrays arrays(arguments);

  Pipe in = makePipe();
  Pipe out = makePipe();
  Pipe err = makePipe();
  Pipe report = makePipe();
  makeNonBlocking(in.writeEnd);
  makeNonBlocking(out.readEnd);
  makeNonBlocking(err.readEnd);
  makeNonBlocking(report.readEnd);

  SigpipeBlock sigpipeBlock;
  pid_t pid = fork();
  if (pid < 0) throwErrno(cudaErrorOperatingSystem, "Could not fork for child process.");
  if (pid == 0) runChild(arrays, in, out, err, report, sigpipeBlock.originalMask());

  ChildReaper reaper(pid);
  closeChecked(in.readEnd);
  closeChecked(out.writeEnd);
  closeChecked(err.writeEnd);
  closeChecked(report.writeEnd);

  Exchange(input, in, out, err, report, *this, arguments[0]).runToEnd();
  reaper.collected();
  exitStatus = collectChild(pid, arguments[0], standardError);
}

} // namespace quorvane

/*
 * Starts the built viewer as a child process with standard error on a pipe and standard output on
 * either a pipe or a pseudo-terminal. It reads both streams until they close, then reaps the child
 * and records its exit status. drain uses one 60-second deadline for all its polls; a child that
 * runs past it is killed and its status stays -1. TemporaryProfile writes bytes into a uniquely
 * named temporary file that lasts as long as the object.
 */
#include "viewer_run.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "build_tree.h"

namespace quorvane::testing {
namespace {

// If execv fails, the child exits with 127, and the caller records that as the status.
[[noreturn]] void execViewer(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

/// Reads both descriptors until each reports its end, or the time is up.
bool drain(int outFd, int errFd, std::string& out, std::string& err) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    for (int i = 0; i < 2; ++i) {
      // A finished descriptor is set to -1, which poll skips, so each stream is counted as closed
      // only once.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A pseudo-terminal whose other side has closed reports EIO.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

} // namespace

ViewerRun runViewer(const std::vector<std::string>& arguments, bool terminal) {
  const std::string program = test::buildPath("bin/quorvane_profiler");
  int errPipe[2];
  if (::pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
  int outFd = -1;
  pid_t child;
  if (terminal) {
    // Raw mode keeps the terminal from rewriting output, such as turning "\n" into "\r\n", so
    // terminal runs can be compared byte for byte.
    termios raw{};
    ::cfmakeraw(&raw);
    child = ::forkpty(&outFd, nullptr, &raw, nullptr);
  } else {
    int outPipe[2];
    if (::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
    child = ::fork();
    if (child == 0) {
      ::dup2(outPipe[1], 1);
      ::close(outPipe[0]);
      ::close(outPipe[1]);
    } else {
      ::close(outPipe[1]);
      outFd = outPipe[0];
    }
  }
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(errPipe[1], 2);
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    execViewer(program, arguments);
  }
  ::close(errPipe[1]);
  ViewerRun run;
  bool ended = drain(outFd, errPipe[0], run.out, run.err);
  ::close(outFd);
  ::close(errPipe[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or a death by signal leaves the status at -1.
  if (ended && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

TemporaryProfile::TemporaryProfile(const std::string& bytes) {
  // The process id and a counter shared by all instances keep names distinct across objects and
  // across test processes running at the same time.
  static std::atomic<int> counter{0};
  file = (std::filesystem::temp_directory_path() /
          ("qv_viewer_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".profile"))
             .string();
  std::ofstream(file, std::ios::binary) << bytes;
}

TemporaryProfile::~TemporaryProfile() { std::filesystem::remove(file); }

} // namespace quorvane::testing

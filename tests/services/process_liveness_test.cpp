#include "foundation/process_liveness.h"

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

/// A child that waits on a pipe until released; its end is up to the case.
struct Child {
  Child() {
    int channel[2];
    if (pipe(channel) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(channel[1]);
      char byte;
      _exit(read(channel[0], &byte, 1) < 0 ? 1 : 0);
    }
    close(channel[0]);
    release = channel[1];
  }
  ~Child() {
    releaseIt();
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  void releaseIt() {
    if (release >= 0) close(release);
    release = -1;
  }
  /// Waits for the exit but leaves the child a zombie.
  bool exitUnreaped() {
    releaseIt();
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0;
  }
  bool reap() {
    releaseIt();
    const bool reaped = waitpid(pid, nullptr, 0) == pid;
    pid = -1;
    return reaped;
  }
  pid_t pid = -1;
  int release = -1;
};

TEST(ProcessLiveness, TellsEndedProcessesFromRunningOnes) {
  EXPECT_FALSE(processHasEnded(getpid()));
  EXPECT_FALSE(processHasEnded(0)) << "outside this pid namespace: not known to have ended";

  Child running;
  ASSERT_GT(running.pid, 0);
  EXPECT_FALSE(processHasEnded(running.pid));

  // Ended but not reaped: its id still names it.
  Child zombie;
  ASSERT_GT(zombie.pid, 0);
  ASSERT_TRUE(zombie.exitUnreaped());
  EXPECT_TRUE(processHasEnded(zombie.pid));

  Child reaped;
  ASSERT_GT(reaped.pid, 0);
  const pid_t id = reaped.pid;
  ASSERT_TRUE(reaped.reap());
  EXPECT_TRUE(processHasEnded(id));
}

} // namespace
} // namespace quorvane

/*
 * Runs the current test binary again as a child process with one gtest filter and an edited
 * environment, and collects its combined stdout and stderr through a pipe along with how it ended.
 * The child's environment is the parent's, minus every variable named in either unset or set, with
 * set's pairs appended at the end. A name given in set therefore replaces any inherited value
 * instead of appearing twice.
 */
#include "subprocess.h"

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvane::testing {

ChildResult runSelf(const std::string& filter,
                    const std::vector<std::pair<std::string, std::string>>& set,
                    const std::vector<std::string>& unset) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool drop = false;
    for (const auto& n : unset) drop |= n == name;
    for (const auto& [n, value] : set) drop |= n == name;
    if (!drop) environment.push_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);

  std::string filterArgument = "--gtest_filter=" + filter;
  std::vector<char*> argv = {const_cast<char*>("/proc/self/exe"), filterArgument.data(), nullptr};
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  ChildResult result;
  // If the pipe cannot be made, the result is returned default-constructed and no child is
  // started.
  if (pipe(pipeFds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  // The parent must close its write end, or read below would never see end-of-file while the
  // parent itself still held a writer.
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

} // namespace quorvane::testing

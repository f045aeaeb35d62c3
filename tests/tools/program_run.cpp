/*
 * Starts a program in a forked child whose standard output and error go to two close-on-exec
 * pipes, optionally after changing directory, dropping root to nobody and replacing PATH. The
 * parent then reads both pipes until each ends and waits for the exit status. childEnvironment
 * builds the child's environment and pointers turns the strings into the null-ended arrays execve
 * takes, so those strings must live until the exec. The two functions after runProgram report
 * which user an unprivileged run ends up as and a group that user lacks.
 */
#include "program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace quorvane::testing {
namespace {

constexpr uid_t nobody = 65534;

std::vector<std::string> childEnvironment(const ProgramStart& start) {
  std::vector<std::string> entries;
  // An entry counts as overridden only when it starts with a given name followed by '=', so
  // QVSIM_FAIL does not drop QVSIM_FAILX; the inherited PATH goes only when searchPath replaces
  // it.
  auto overridden = [&](const std::string& entry) {
    for (const auto& [name, value] : start.environment)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) return true;
    return !start.searchPath.empty() && entry.compare(0, 5, "PATH=") == 0;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!overridden(*entry)) entries.emplace_back(*entry);
  for (const auto& [name, value] : start.environment) entries.push_back(name + "=" + value);
  if (!start.searchPath.empty()) entries.push_back("PATH=" + start.searchPath);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

bool dropsPrivileges(const ProgramStart& start) { return start.unprivileged && geteuid() == 0; }

} // namespace

ProgramRun runProgram(const ProgramStart& start) {
  std::vector<std::string> argumentStrings{start.program};
  argumentStrings.insert(argumentStrings.end(), start.arguments.begin(), start.arguments.end());
  std::vector<std::string> environmentStrings = childEnvironment(start);
  std::vector<char*> argv = pointers(argumentStrings), envp = pointers(environmentStrings);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!start.workingDirectory.empty() && chdir(start.workingDirectory.c_str()) != 0) _exit(126);
    // Groups first, then the group, then the user: once setuid gives up root, the other two calls
    // would fail. Any failure exits 126, as a failed chdir does, while 127 means the exec failed.
    if (dropsPrivileges(start) && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
      _exit(126);
    if (start.searchPath.empty()) {
      execve(argv[0], argv.data(), envp.data());
    } else {
      // The search follows the PATH of the environment in force.
      environ = envp.data();
      execvp(argv[0], argv.data());
    }
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.output, &run.error};
  int open = 2;
  // Both pipes are read as data arrives, so a child that fills one pipe while the other is idle
  // cannot stall. A read of zero or an error closes that stream. If fork failed, both write ends
  // are already closed and the loop ends at once.
  while (open > 0 && poll(streams, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || !streams[i].revents) continue;
      char buffer[4096];
      ssize_t length = read(streams[i].fd, buffer, sizeof buffer);
      if (length > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(length));
      } else {
        close(streams[i].fd);
        streams[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  // status stays -1 when fork failed, the wait failed or a signal ended the child.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::string unprivilegedUserName() {
  const passwd* user = getpwuid(geteuid() == 0 ? nobody : geteuid());
  return user ? user->pw_name : "";
}

std::string groupOutsideUnprivilegedUser() {
  std::vector<gid_t> groups;
  if (geteuid() == 0) {
    // As root the run keeps only the group nobody, since setgroups clears every supplementary
    // group.
    groups.push_back(nobody);
  } else {
    // The first call gives the count and the second fills the list; max keeps an error of -1 from
    // becoming a huge size.
    groups.resize(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    groups.push_back(getegid());
  }
  // The first of a few groups every distribution has.
  for (const char* name : {"video", "audio", "disk", "kvm", "render"}) {
    const group* entry = getgrnam(name);
    if (entry && std::find(groups.begin(), groups.end(), entry->gr_gid) == groups.end()) return name;
  }
  return "";
}

} // namespace quorvane::testing

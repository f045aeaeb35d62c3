#include "subprocess.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace quorvane::testing {
namespace {

/// Set in the environment of every child runSelf starts: it registers the
/// child tests there.
constexpr const char* childMark = "QUORVANE_TEST_CHILD";

/// A child test: its body, as QUORVANE_CHILD_TEST wrote it.
class ChildTest : public ::testing::Test {
public:
  explicit ChildTest(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

private:
  void (*body_)();
};

/// The program's own file. Executing /proc/self/exe itself would start the
/// valgrind tool when the tests run under valgrind; reading the link names
/// the program in both cases, since valgrind answers that read with the
/// program it runs.
std::string ownProgramPath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "/proc/self/exe";
  path.resize(static_cast<std::size_t>(length));
  return path;
}

} // namespace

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
    drop |= name == childMark;
    if (!drop) environment.push_back(text);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  environment.push_back(std::string(childMark) + "=1");

  std::string program = ownProgramPath();
  std::string filterArgument = "--gtest_filter=" + filter;
  std::vector<char*> argv = {program.data(), filterArgument.data(), nullptr};
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);

  int pipeFds[2];
  ChildResult result;
  // Close-on-exec, so that a child another thread starts meanwhile does not
  // hold this pipe open (the child's own copies on 1 and 2 stay open).
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return result;
  }
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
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

void expectChildPassed(const ChildResult& result) {
  EXPECT_TRUE(result.exited && result.exitCode == 0) << "signal " << result.signal << "\n" << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output;
}

bool registerChildTest(const char* suite, const char* name, const char* file, int line, void (*body)()) {
  if (!std::getenv(childMark)) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line, [body] { return new ChildTest(body); });
  return true;
}

} // namespace quorvane::testing

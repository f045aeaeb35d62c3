/*
 * Starts external programs with posix_spawn and waits for them, optionally sending their standard
 * input and error to or from files. It also moves bytes between tessacc's standard input, files
 * and strings. TemporaryPath supplies the files and creates each one empty, which run relies on
 * because it opens the error file without creating it.
 */
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessacc {

TemporaryPath::TemporaryPath() {
  const char* directory = std::getenv("TMPDIR");
  path_ = std::string(directory && *directory ? directory : "/tmp") + "/tessacc-XXXXXX";
  // mkstemp fills in the six X's inside path_'s buffer and creates the file exclusively, so an
  // existing file is never reused.
  int descriptor = mkstemp(path_.data());
  if (descriptor < 0) throw std::runtime_error("cannot create a temporary file: " + std::string(std::strerror(errno)));
  close(descriptor);
}

TemporaryPath::~TemporaryPath() { unlink(path_.c_str()); }

int run(const std::vector<std::string>& command, Redirection redirection) {
  std::vector<char*> arguments;
  for (const std::string& argument : command) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (redirection.input) posix_spawn_file_actions_addopen(&actions, 0, redirection.input->c_str(), O_RDONLY, 0);
  if (redirection.errors)
    posix_spawn_file_actions_addopen(&actions, 2, redirection.errors->c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t child = 0;
  // There is no PATH search, so command[0] must be a path to the program; the child inherits
  // tessacc's environment.
  int error = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error) {
    std::fprintf(stderr, "tessacc: error: cannot run %s: %s\n", arguments[0], std::strerror(error));
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  // A signal is reported past 128, so SIGKILL (9) gives 137, as shells do.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string saveStandardInput(const std::string& file) {
  std::string bytes{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot keep the standard input in " + file);
  return bytes;
}

std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

} // namespace tessacc

/*
 * Redirects descriptor 2 into an anonymous temporary file and later restores it, returning the
 * captured text. The constructor keeps a duplicate of the original descriptor, and take puts it
 * back exactly once; the destructor calls take, so a capture that is never taken is still undone.
 */
#include "stderr_capture.h"

#include <stdexcept>

#include <unistd.h>

namespace quorvane::test {

StderrCapture::StderrCapture() {
  // Flushes any pending stdio output first, so text buffered before the capture still goes to the
  // real standard error.
  std::fflush(stderr);
  file = std::tmpfile();
  savedFd = dup(STDERR_FILENO);
  if (!file || savedFd < 0 || dup2(fileno(file), STDERR_FILENO) < 0)
    throw std::runtime_error("cannot capture standard error");
}

StderrCapture::~StderrCapture() { take(); }

std::string StderrCapture::take() {
  // A savedFd of -1 means the capture has already been taken, so a second call returns an empty
  // string.
  if (savedFd < 0) return {};
  std::fflush(stderr);
  dup2(savedFd, STDERR_FILENO);
  close(savedFd);
  savedFd = -1;
  std::string text;
  std::rewind(file);
  char chunk[4096];
  while (std::size_t got = std::fread(chunk, 1, sizeof chunk, file))
    text.append(chunk, got);
  std::fclose(file);
  file = nullptr;
  return text;
}

} // namespace quorvane::test

// A GLX context of the system's Mesa, on an Xvfb server the test starts.
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "gl_mesa_test_support.h"

namespace quorvane::test {
namespace {

/// An Xvfb server on a display number it picks itself, stopped at the end.
class XvfbServer {
public:
  // If the pipe or the fork fails, display_ stays empty, and the test reports that Xvfb did not
  // start.
  XvfbServer() {
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends out of Xvfb, but dup2 clears it on fd 3, so -displayfd 3
    // writes there.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeEnds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", nullptr);
      // If exec fails, the child exits at once without running the parent's cleanup, and the read
      // below then sees end of file.
      _exit(127);
    }
    // The write end is closed here so that read returns 0 once the child's copy is gone.
    close(pipeEnds[1]);
    char number[32] = {};
    std::size_t length = 0;
    // Reads until a newline, end of file or a full buffer, keeping the last zeroed byte as the
    // terminator.
    while (length < sizeof number - 1) {
      const ssize_t got = read(pipeEnds[0], number + length, sizeof number - 1 - length);
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
      if (std::memchr(number, '\n', length)) break;
    }
    close(pipeEnds[0]);
    // atoi stops at the newline, so "99\n" becomes ":99".
    if (length > 0) display_ = std::string(":") + std::to_string(std::atoi(number));
  }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the stopped server so that it is not left as a zombie.
    waitpid(pid_, nullptr, 0);
  }
  const std::string& display() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(MesaGlxTest, AGlxContextIsFoundAndItsVendorRefused) {
  XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start (scripts/setup installs it)";
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  int attributes[] = {GLX_RGBA, None};
  XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  ASSERT_NE(visual, nullptr);
  GLXContext context = glXCreateContext(display, visual, nullptr, True);
  ASSERT_NE(context, nullptr);
  // glXMakeCurrent needs a drawable, and a tiny window is enough.
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
  ASSERT_TRUE(glXMakeCurrent(display, window, context));
  // Mesa's llvmpipe vendor is not AMD, so every entry point refuses with that vendor's name.
  expectRefused(3, vendorText());
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, context);
  XDestroyWindow(display, window);
  XFree(visual);
  XCloseDisplay(display);
}

} // namespace
} // namespace quorvane::test

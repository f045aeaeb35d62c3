// veldodiag: tells whether this machine can run the system, and what to do
// when it cannot. Arguments name the checks to run (all by default).
#include <unistd.h>

#include <cstdio>
#include <span>

#include "checks.h"
#include "command_line.h"

namespace {

using veldodiag::Check;

void heading(Check check) { std::printf("Check %s\n", veldodiag::checks[static_cast<int>(check)].name); }

/// The closing line of a failed check; returns the exit status of a run
/// that ends with it.
int failed() {
  std::fputs("  FAILED\n", stdout);
  return 1;
}

/// Runs the chosen checks in order. The driver, permissions and p2p checks
/// end the run when they fail; the others are counted and the run goes on.
int runChecks(const veldodiag::Arguments& arguments) {
  auto runs = [&](Check check) { return arguments.run[static_cast<int>(check)]; };
  int failures = 0;
  if (runs(Check::driver)) {
    heading(Check::driver);
    if (!veldodiag::checkDriverPresent()) return failed();
  }
  if (runs(Check::permissions)) {
    heading(Check::permissions);
    bool dri = veldodiag::checkDeviceAccess("/dev/dri", "execute", X_OK);
    bool kfd = veldodiag::checkDeviceAccess("/dev/kfd", "read/write", R_OK | W_OK);
    if (!dri || !kfd) return failed();
  }
  if (runs(Check::gpuSupport)) {
    heading(Check::gpuSupport);
    if (!veldodiag::checkGpuSupport()) failures += failed();
  }
  if (runs(Check::fullDriver)) {
    heading(Check::fullDriver);
    if (!veldodiag::checkFullDriver()) failures += failed();
  }
  if (runs(Check::p2p)) {
    heading(Check::p2p);
    if (!veldodiag::checkPeerAccess()) return failed();
  }
  if (failures) return 1;
  std::fputs("No issues found.\n", stdout);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  veldodiag::Arguments arguments = veldodiag::parseArguments(std::span<const char* const>(argv + 1, argc - 1));
  if (arguments.help) {
    veldodiag::printUsage();
    return 0;
  }
  if (!arguments.unknown.empty()) {
    veldodiag::printUsage();
    std::fflush(stdout);
    std::fprintf(stderr, "\nError: Unknown argument: %.*s\n", static_cast<int>(arguments.unknown.size()),
                 arguments.unknown.data());
    return 2;
  }
  return runChecks(arguments);
}

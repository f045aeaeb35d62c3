/* A program that calls runtime-compilation functions alone, built as users
 * build it against the installed tree: the public headers and
 * -lquorvane_rtc. It names nothing of libquorvane, so the library must find
 * libquorvane itself when the linker records only what the program uses. */
#include <stdio.h>

#include <nvrtc.h>

int main(void) {
  int major = 0, minor = 0, architectures = 0;
  nvrtcProgram program = NULL;
  if (nvrtcVersion(&major, &minor) != NVRTC_SUCCESS) return 1;
  if (nvrtcGetNumSupportedArchs(&architectures) != NVRTC_SUCCESS) return 2;
  if (nvrtcCreateProgram(&program, "__global__ void k() {}", "k.cu", 0, NULL, NULL) != NVRTC_SUCCESS) return 3;
  if (nvrtcDestroyProgram(&program) != NVRTC_SUCCESS) return 4;
  printf("runtime compilation %d.%d: %s\n", major, minor, architectures > 0 ? "architectures" : "none");
  return 0;
}

#include <cstdio>

// Placeholder entry point: the viewer's commands are not built yet, and it
// says so rather than printing anything that could pass for a result.
int main() {
  std::fprintf(stderr, "quorvane_profiler: not built yet in this version of Quorvane.\n");
  return 1;
}

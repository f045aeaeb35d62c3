#include <cstdio>

// Placeholder entry point: the program's checks are not built yet, and it
// says so rather than printing anything that could pass for a result.
int main() {
  std::fprintf(stderr, "topoinfo: not built yet in this version of Quorvane.\n");
  return 1;
}

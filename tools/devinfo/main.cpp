#include <cstdio>

// Until device discovery exists the listing cannot find anything; say so
// plainly instead of pretending there is an empty machine.
int main() {
  std::printf("No devices: device discovery is not built yet in this version of Quorvane.\n");
  return 1;
}

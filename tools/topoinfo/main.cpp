// topoinfo: prints the machine's topology as the kernel driver reports it
// through HSAKMT, section by section. Takes no arguments.
#include <cstdio>
#include <exception>
#include <iostream>

#include "hsakmt/topology.h"
#include "hsakmt_status.h"
#include "sections.h"

namespace {

int printTopology() {
  topoinfo::checkHsakmtStatus(hsaKmtOpenKFD(), "open KFD");
  topoinfo::TopologyPrinter printer(std::cout);
  std::uint32_t nodes = topoinfo::dumpSystem(printer);
  for (std::uint32_t node = 0; node < nodes; ++node) topoinfo::dumpNode(printer, node);
  topoinfo::checkHsakmtStatus(hsaKmtReleaseSystemProperties(), "release system properties");
  topoinfo::checkHsakmtStatus(hsaKmtCloseKFD(), "close KFD");
  return 0;
}

} // namespace

int main(int argc, char**) {
  if (argc != 1) {
    std::fputs("No arguments expected!\n", stderr);
    return 1;
  }
  try {
    return printTopology();
  } catch (const std::exception& error) {
    // What was printed stays printed; the report ends here.
    std::cout.flush();
    std::fprintf(stderr, "topoinfo: %s\n", error.what());
    return 2;
  }
}

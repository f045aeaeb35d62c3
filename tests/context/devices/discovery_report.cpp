/*
 * Prints, between fixed markers, what one process saw of initialization: the codes of
 * cudaGetDeviceCount, cuDeviceGetCount and cuDeviceGet for ordinal 0 together with the count, the
 * stored failure if there is one, and one line per device. discoveryReport then cuts that text
 * back out of a child's whole output, so the parent can match it apart from the test framework's
 * own lines.
 */
#include "discovery_report.h"

#include <cstdio>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "context/device.h"

namespace quorvane::testing {
namespace {

constexpr const char* begin = "<<report\n";
constexpr const char* end = "report>>\n";

// PCI fields print in hex with no prefix. Each peer prints as its node number, followed by x when
// the link is XGMI, and always ends in a comma, so node 2 over XGMI and node 3 give "peers=2x,3,".
// A device with no peers prints "peers= library=...".
void printDevice(const Device& device) {
  std::printf("device %u node=%u %s domain=%x location=%x cus=%u revision=%x subvendor=%x "
              "subdevice=%x product=%s hostvisible=%u peers=",
              device.ordinal, device.kmtNode, device.agentName.c_str(), device.pciDomain,
              device.pciLocation, device.computeUnitCount, device.revision,
              device.subsystemVendorId, device.subsystemDeviceId, device.productName.c_str(),
              device.hostVisibleDeviceMemory);
  for (const PeerEntry& peer : device.peers)
    std::printf("%u%s,", peer.peer->kmtNode, peer.link->xgmi ? "x" : "");
  std::printf(" library=%s\n", device.deviceLibrary ? "bound" : "none");
}

} // namespace

// count starts at -1, so a run in which neither count call writes it shows -1, as the refusal
// cases expect. The fflush pushes the report out before the child ends.
void printDiscoveryReport() {
  int count = -1;
  int first = cudaGetDeviceCount(&count);
  int second = cuDeviceGetCount(&count);
  CUdevice device = -1;
  int third = cuDeviceGet(&device, 0);
  std::printf("%scodes %d %d %d count %d\n", begin, first, second, third, count);
  LibraryContext* context = LibraryContext::get(false);
  if (const auto* failure = context->getInitError())
    std::printf("failure %d [%s]\n", failure->code, failure->what());
  for (const auto& each : context->devices) printDevice(*each);
  std::printf("%s", end);
  std::fflush(stdout);
}

// Missing markers return the whole output behind a note, so the parent's mismatch message shows
// what the child printed. from is moved past the begin marker so that only the body is kept.
std::string discoveryReport(const std::string& output) {
  std::size_t from = output.find(begin);
  std::size_t to = output.find(end);
  if (from == std::string::npos || to == std::string::npos) return "no report in:\n" + output;
  from += std::string(begin).size();
  return output.substr(from, to - from);
}

} // namespace quorvane::testing

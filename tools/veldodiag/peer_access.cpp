// The p2p check: peer access between every ordered pair of devices.
#include <cstdio>

#include <cuda_runtime_api.h>

#include "checks.h"

namespace veldodiag {

// Fails without advice when the runtime cannot count devices or answer a query.
bool checkPeerAccess() {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess) return false;
  // A lone device has no pair to test.
  if (count == 1) return true;
  bool somePairCan = false, somePairCannot = false;
  for (int device = 0; device < count; ++device) {
    for (int peer = 0; peer < count; ++peer) {
      if (peer == device) continue;
      int can = 0;
      // Pairs are asked in both directions. Three devices give six queries, and access that works
      // only one way counts as a mix.
      if (cudaDeviceCanAccessPeer(&can, device, peer) != cudaSuccess) return false;
      (can ? somePairCan : somePairCannot) = true;
    }
  }
  // Mixed answers get the partial-support line, and no working pair gets the BIOS and driver
  // advice.
  if (somePairCan) {
    if (!somePairCannot) return true;
    std::fputs("  Peer to peer device memory access is not supported between all pairs of GPUs.\n", stdout);
    return false;
  }
  std::fputs("  Peer to peer device memory access is not supported on this system.\n"
             "   - Make sure resizable BAR is enabled in the BIOS.\n"
             "   - Make sure above 4G decoding is enabled in the BIOS.\n"
             "   - Make sure the full driver is installed (checked by the full-driver check).\n",
             stdout);
  return false;
}

} // namespace veldodiag

// The CPU twin of a cuda-compile kernel as the simulated GPU runs it.
#pragma once

#include "qvcc/fatbin.h"
#include "qvcc/twin_item.h"
#include "qvsim/kernel_twin.h"

namespace qvcc {

/// Largest group segment (static and dynamic shared memory) a twin offers.
inline constexpr unsigned twinGroupMemoryLimit = 64 * 1024;

/// What a registered twin needs at dispatch: its kernel and the wave size of
/// the architecture whose code object it stands for.
struct TwinRecord {
  TwinRecord(const TwinKernel* twinKernel, const char* architecture);
  const TwinKernel* kernel;
  int waveSize;
};

/// A qvsim_kernel_twin_t; `userData` is a TwinRecord.
void runTwinDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void* userData);

} // namespace qvcc

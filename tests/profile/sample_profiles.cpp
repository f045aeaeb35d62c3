/*
 * Builds the test profiles with ProfileBuilder's chained calls, each call adding one record, and
 * returns their bytes. summaryProfile and summaryRecords each call summaryBuilder afresh, so the
 * profile file and its bare record stream come from identical calls. The chains declare things
 * before the records that use them: an API before its calls, a device before its kernels, a kernel
 * before its launches, and end() last.
 */
#include "sample_profiles.h"

#include "profile_builder.h"

namespace quorvane::testing {

std::string sampleProfile() {
  constexpr std::uint8_t toDevice = Records::MemOp::destinationIsDevice;
  constexpr std::uint8_t fromDevice = Records::MemOp::sourceIsDevice;
  Records::MemOp toDeviceCopy = ProfileBuilder::copy(1 | toDevice, 1536, 2000, 2100, 2600);
  Records::MemOp pinnedCopy = ProfileBuilder::copy(2 | fromDevice | Records::MemOp::staged, 4096, 3000);
  // copy() sets neither the implementation nor the stream, so the pinned copy gets them
  // afterwards: it is run by a kernel on stream 1.
  pinnedCopy.implementation = Records::MemOp::Implementation::Kernel;
  pinnedCopy.streamId = 1;
  Records::MemOp fill = ProfileBuilder::fill(1 | toDevice, 4, 256, 4100, 4200);
  return ProfileBuilder()
      .api(0, "cudaMalloc", 100)
      .apiCall(0, 50, 1500)
      .apiCall(0, 1600, 1600, 1)
      .device(0)
      .kernel(0, 0, "_Z6vecAddPfS_S_i")
      .launch(0, 0, 5000000, 5001500, 256, 40)
      .memOp(toDeviceCopy, 2700)
      .memOp(pinnedCopy, 3500)
      .memOp(fill, 4300)
      .end(1000000)
      .bytes();
}

namespace {

ProfileBuilder summaryBuilder() {
  constexpr std::uint8_t toDevice = Records::MemOp::destinationIsDevice;
  constexpr std::uint8_t fromDevice = Records::MemOp::sourceIsDevice;
  ProfileBuilder builder;
  builder.api(0, "cuLaunchKernel").api(1, "cuMemcpyHtoD").api(2, "cuInit");
  // Durations in ns: cuInit 4000, two cuLaunchKernel calls of 100 and 300, and one cuMemcpyHtoD of
  // 400.
  builder.apiCall(2, 0, 4000).apiCall(0, 5000, 5100).apiCall(0, 6000, 6300).apiCall(1, 7000, 7400);
  builder.device(0).device(ProfileBuilder::gfx1100(1), "gfx1100");
  builder.kernel(0, 0, "_Z4fillPfi", 0, 32, 24)
      .kernel(1, 0, "_Z6reducePKfPf", 0, 128, 48, 4096)
      .kernel(2, 1, "_Z5scalePf", 1, 64, 32)
      .kernel(3, 0, "_Z4zeroPf", 0, 16, 16);
  // Fill runs 3000 + 5000 = 8000 ns over two launches, reduce 1000, zero 3000 and scale 2000 on
  // device 1; the viewer test's kernel order rests on these totals.
  builder.launch(0, 0, 10000, 13000, 256, 1024)
      .launch(1, 0, 20000, 25000, 256, 1024)
      .launch(2, 1, 30000, 31000, 96, 8, 1024)
      .launch(3, 2, 40000, 42000, 128, 4096)
      .launch(4, 3, 50000, 53000, 1024, 1);
  builder.memOp(ProfileBuilder::copy(1 | toDevice, 4096, 60000, 60100, 61100), 61200)
      .memOp(ProfileBuilder::copy(1 | toDevice, 4096, 62000, 62100, 63100), 63200)
      .memOp(ProfileBuilder::copy(1 | fromDevice, 1 << 20, 64000, 64100, 74100), 74200);
  // Device start and end are equal, so the peer copy has no device time; its destination is set to
  // device 1 after construction.
  Records::MemOp peer = ProfileBuilder::copy(2 | toDevice | fromDevice, 65536, 0, 80000, 80000);
  peer.destinationDevice = 1;
  peer.implementation = Records::MemOp::Implementation::Kernel;
  builder.memOp(peer, 80500);
  builder.memOp(ProfileBuilder::fill(1 | toDevice, 4, 1000, 90000, 90500), 90600)
      .memOp(ProfileBuilder::fill(1 | toDevice, 1, 64, 91000, 91100), 91200);
  builder.end(100000);
  return builder;
}

} // namespace

std::string summaryProfile() { return summaryBuilder().bytes(); }

std::string summaryRecords() { return summaryBuilder().records(); }

} // namespace quorvane::testing

/*
 * Builds the parts of a crash report that come straight from a trap report: the cause from ttmp1
 * and the trap status, the rewound program counter, and dumps of the saved scalar and vector
 * registers. The SGPR and VGPR counts come from the GPR allocation in hardware register 5 on older
 * ISAs, and each count is capped at the capacity of the report's arrays. VGPRs are stored 256 to a
 * lane, so register v of a lane is read at lane * 256 + v.
 */
#include "diag/trap_report_text.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "diag/append_format.h"

namespace quorvane {
namespace {

// Indexed by trap status bit; bits past the end, such as bit 27 of the mask, fall back to a
// numbered name.
constexpr const char* exceptionNames[] = {
    "invalid",          "input denormal",  "divide by zero",  "overflow",
    "underflow",        "inexact",         "integer divide by zero", "address watch 0",
    "memory violation", "savectx",         "illegal instruction",    "address watch 1",
    "address watch 2",  "address watch 3", "buffer access out of range",
};
/// Bits 0-14 and 27 of the trap status.
constexpr std::uint32_t exceptionMask = 0x8007FFF;
// The hardware register index that trapSgprCount and trapVgprCount read the allocation fields
// from.
constexpr std::uint32_t gprAllocationRegister = 5;

constexpr std::uint32_t sgprCapacity = std::size(TrapReport{}.sgprs);
constexpr std::uint32_t vgprsPerLane = 256;
// The number of lanes the VGPR array can hold, which caps the wave size used in the dump.
constexpr std::uint32_t laneCapacity = std::size(TrapReport{}.vgprs) / vgprsPerLane;

std::string exceptionName(unsigned bit) {
  if (bit < std::size(exceptionNames)) return exceptionNames[bit];
  return "exception bit " + std::to_string(bit);
}

// Lists the set bits from bit 0 upward, one indented line each; zero gives an empty string.
std::string exceptionList(std::uint32_t exceptions) {
  std::string text;
  for (unsigned bit = 0; bit < 32; ++bit)
    if (exceptions & (1u << bit)) text += "        - " + exceptionName(bit) + "\n";
  return text;
}

// Shows the word three ways; 0xFFFFFFFF prints as "0xffffffff (4294967295, -1)".
void appendValue(std::string& text, const char* prefix, std::uint32_t value) {
  appendFormat(text, "%s: 0x%08x (%u, %i)\n", prefix, value, value, static_cast<std::int32_t>(value));
}

} // namespace

std::string describeTrapCause(std::uint32_t ttmp1, std::uint32_t trapStatus) {
  // The trap ID is ttmp1 bits 16-23 and the host bit is bit 24, matching the Trap ID and Host
  // initiated fields of the temporaries.
  std::uint32_t trapId = (ttmp1 >> 16) & 0xFF;
  bool hostInitiated = (ttmp1 >> 24) & 1;
  std::uint32_t exceptions = trapStatus & exceptionMask;
  // With no trap ID and no host bit, the exceptions are the cause. A single set bit, such as 0x4,
  // gives one line: "Cause: divide by zero". Zero bits give the header with an empty list.
  if (trapId == 0 && !hostInitiated) {
    if (exceptions != 0 && (exceptions & (exceptions - 1)) == 0)
      return "    Cause: " + exceptionName(__builtin_ctz(exceptions)) + "\n";
    return "    Caused by exceptions:\n" + exceptionList(exceptions);
  }
  // With a trap ID or the host bit set, that is the cause, and any exceptions are listed after it.
  std::string text = std::string("    Cause: ") +
                     (hostInitiated ? "Host-initiated" : "Trap instruction executed in kernel") + "\n";
  if (exceptions) text += "    Exceptions:\n" + exceptionList(exceptions);
  return text;
}

std::uint64_t trapProgramCounter(const TrapReport& report) noexcept {
  // For example, with ttmp1 0x06000012 and ttmp0 0x1000 the saved value is 0x1200001000 and the
  // rewind is 3. The result is 3 * 4 bytes earlier, 0x1200000FF4.
  std::uint64_t saved = (std::uint64_t(report.ttmp1 & 0xFFFF) << 32) | report.ttmp0;
  // The rewind is the 7-bit field of ttmp1 bits 25-31.
  return saved - std::uint64_t((report.ttmp1 >> 25) & 127) * 4;
}

std::uint32_t trapSgprCount(const TrapReport& report, std::uint32_t isaMajor) noexcept {
  if (isaMajor >= 10) return sgprCapacity;
  // Bits 24-27 count granules of 8 past the first; a field value of 3 gives 32, and from major 10
  // on the whole array is dumped.
  std::uint32_t count = ((report.hwregs[gprAllocationRegister] >> 24) & 15) * 8 + 8;
  return std::min(count, sgprCapacity);
}

std::uint32_t trapVgprCount(const TrapReport& report, std::uint32_t isaMajor) noexcept {
  if (isaMajor >= 11) return vgprsPerLane;
  // Bits 8-13 count granules of 4 past the first; a field value of 15 gives 64, and from major 11
  // on all 256 are dumped.
  std::uint32_t count = ((report.hwregs[gprAllocationRegister] >> 8) & 63) * 4 + 4;
  return std::min(count, vgprsPerLane);
}

std::string describeTrapRegisters(const TrapReport& report, std::uint32_t isaMajor, std::uint32_t waveSize) {
  std::string text;
  appendFormat(text,
               "    exec: 0x%016lx\n    vcc: 0x%016lx\n    m0: 0x%08x\n    ttmp0: 0x%08x\n    ttmp1: 0x%08x\n"
               "    ttmp11: 0x%08x\n    ttmp12: 0x%08x\n    ttmp14: 0x%08x\n    ttmp15: 0x%08x\n",
               static_cast<unsigned long>(report.exec), static_cast<unsigned long>(report.vcc), report.m0,
               report.ttmp0, report.ttmp1, report.ttmp11, report.ttmp12, report.ttmp14, report.ttmp15);
  text += "    Hardware registers:\n";
  // All 32 hardware registers are printed raw, whatever the ISA.
  for (int i = 0; i < 32; ++i) appendFormat(text, "        hwreg %i: 0x%08x\n", i, report.hwregs[i]);
  text += "    SGPRs\n";
  std::uint32_t sgprs = trapSgprCount(report, isaMajor);
  for (std::uint32_t s = 0; s < sgprs; ++s) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "        s%u", s);
    appendValue(text, prefix, report.sgprs[s]);
  }
  text += "    VGPRs\n";
  std::uint32_t vgprs = trapVgprCount(report, isaMajor);
  // A wave size larger than the array holds is cut to laneCapacity, so lane * 256 + v stays inside
  // vgprs.
  std::uint32_t lanes = std::min(waveSize, laneCapacity);
  for (std::uint32_t v = 0; v < vgprs; ++v) {
    appendFormat(text, "        v%u:\n", v);
    for (std::uint32_t lane = 0; lane < lanes; ++lane) {
      char prefix[32];
      std::snprintf(prefix, sizeof(prefix), "            Lane %u", lane);
      appendValue(text, prefix, report.vgprs[lane * vgprsPerLane + v]);
    }
  }
  return text;
}

} // namespace quorvane

/*
 * Turns the mode, status and trap status hardware registers and the paired trap temporaries of a
 * trapped wave into labelled text, one line per field. Each register has a table of Field entries,
 * each giving an inclusive bit range, how to show the value and an ISA predicate. appendRegister
 * prints the raw word, then for each field whose predicate accepts the ISA it extracts the bits
 * and hands them to appendField. describeDecodedRegisters runs this for the four registers in a
 * fixed order and returns an empty string for ISA major 12 and above.
 */
#include "diag/trap_register_fields.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <span>

#include "diag/append_format.h"

namespace quorvane {
namespace {

// The ISA version that field predicates test; only the major and minor numbers take part.
struct Isa {
  std::uint32_t major;
  std::uint32_t minor;
};

using AppliesTo = bool (*)(Isa isa);

// The default predicate, so a field with no predicate is printed for every ISA below 12.
bool allIsas(Isa) { return true; }
bool gfx9(Isa isa) { return isa.major == 9; }
bool gfx11(Isa isa) { return isa.major == 11; }
bool belowGfx11(Isa isa) { return isa.major < 11; }
// Accepts 10.0 to 10.2 only; for example 10.1 passes while 10.3 and 11.0 do not.
bool earlyGfx10(Isa isa) { return isa.major == 10 && isa.minor < 3; }
// The complement of earlyGfx10 within 10 and above: 10.3 and 11.0 pass, 10.2 and 9.x do not.
bool lateGfx10OrLater(Isa isa) { return isa.major >= 11 || (isa.major == 10 && isa.minor >= 3); }

// names indexes a name table by the field value, bitNames names each set bit, and hex and decimal
// print the number.
enum class Shown { names, bitNames, hex, decimal };

// One bit field of a register; lo and hi are inclusive bit positions, so lo 4 and hi 5 is a
// two-bit field.
struct Field {
  const char* label;
  unsigned lo;
  unsigned hi;
  Shown shown;
  // For names the index is the field value; for bitNames it is the bit offset within the field.
  // The hex and decimal fields leave it empty.
  std::span<const char* const> names;
  // Tables may hold two fields on the same bits when their predicates never both accept one ISA,
  // as bit 27 of the mode register does.
  AppliesTo appliesTo = allIsas;
};

// The name tables are indexed by value, so index 0 names a clear one-bit field and index 1 names a
// set one.
constexpr const char* noYes[] = {"no", "yes"};
constexpr const char* notEnabled[] = {"not enabled", "enabled"};
constexpr const char* enabledDisabled[] = {"enabled", "disabled"};
constexpr const char* roundModes[] = {"nearest even", "+infinity", "-infinity", "0"};
constexpr const char* denormalModes[] = {"Flusn input and output", "flush outputs", "flush inputs", "allow"};
// Ten names for the ten bits 12 to 21 of the mode register; bit 12 is offset 0, which is
// "invalid".
constexpr const char* modeExceptions[] = {"invalid",
                                          "input denormal",
                                          "floating point divide by zero",
                                          "overflow",
                                          "underflow",
                                          "inexact",
                                          "integer divide by zero",
                                          "address watch",
                                          "memory violation",
                                          "wave end"};
constexpr const char* fp16Overflow[] = {"obey round mode", "ignore round mode"};
constexpr const char* trapHandler[] = {"not present", "present"};
constexpr const char* inWorkgroup[] = {"only wave in workgroup", "part of multi-wave workgroup"};
constexpr const char* debugMode[] = {"user", "system"};
constexpr const char* vgprsReleased[] = {"has VGPRs", "all VGPRs released"};
constexpr const char* trapExceptions[] = {"invalid",  "input denormal", "divide by zero",
                                          "overflow", "unerflow",       "inexact",
                                          "integer divide by zero", "address watch 0", "memory violation"};
constexpr const char* extraWatches[] = {"address watch 1", "address watch 2", "address watch 3"};
constexpr const char* waveStart[] = {"not before wave start", "before wave start"};
constexpr const char* waveEnd[] = {"not after wave end", "after wave end"};
constexpr const char* afterInstruction[] = {"normal", "after all instructions mode"};

const Field modeFields[] = {
    {"Single precision round mode", 0, 1, Shown::names, roundModes},
    {"Double precision round mode", 2, 3, Shown::names, roundModes},
    {"Single precision denormal mode", 4, 5, Shown::names, denormalModes},
    {"Double precision denormal mode", 6, 7, Shown::names, denormalModes},
    {"DX10 NaN clamping", 8, 8, Shown::names, notEnabled},
    {"IEEE 754-2008", 9, 9, Shown::decimal, {}},
    {"LOD clamped", 10, 10, Shown::decimal, {}},
    {"Debug trap after each instruction", 11, 11, Shown::names, noYes},
    {"Enabled exceptions", 12, 21, Shown::bitNames, modeExceptions},
    {"FP16 overflow", 23, 23, Shown::names, fp16Overflow},
    {"POPS_PACKER0", 24, 24, Shown::decimal, {}, gfx9},
    {"POPS_PACKER1", 25, 25, Shown::decimal, {}, gfx9},
    {"Performance counters", 26, 26, Shown::names, enabledDisabled, gfx9},
    {"GPR indexing", 27, 27, Shown::names, notEnabled, gfx9},
    {"Performance counters", 27, 27, Shown::names, enabledDisabled, lateGfx10OrLater},
    {"Skip vector instructions", 28, 28, Shown::names, noYes, gfx9},
    {"Conditional branch stack pointer", 29, 31, Shown::decimal, {}, gfx9},
};

// Status register layout; several bits above 21 are printed only on the ISA their predicate names.
const Field statusFields[] = {
    {"SCC", 0, 0, Shown::decimal, {}},
    {"SPI priority", 1, 2, Shown::decimal, {}},
    {"User priority", 3, 4, Shown::decimal, {}},
    {"Privileged mode", 5, 5, Shown::names, noYes},
    {"Trap handler", 6, 6, Shown::names, trapHandler},
    {"Thread tracing", 7, 7, Shown::names, notEnabled},
    {"Export ready", 8, 8, Shown::decimal, {}},
    {"EXECZ", 9, 9, Shown::decimal, {}},
    {"VCCZ", 10, 10, Shown::decimal, {}},
    {"In workgroup", 11, 11, Shown::names, inWorkgroup},
    {"In barrier", 12, 12, Shown::names, noYes},
    {"Halt", 13, 13, Shown::decimal, {}},
    {"Trap", 14, 14, Shown::decimal, {}},
    {"SIMD thread tracing", 15, 15, Shown::names, notEnabled, belowGfx11},
    {"Valid", 16, 16, Shown::names, noYes},
    {"ECC error", 17, 17, Shown::names, noYes, belowGfx11},
    {"Skip export", 18, 18, Shown::decimal, {}},
    {"Performance counters", 19, 19, Shown::names, enabledDisabled},
    {"Conditional debug", 20, 21, Shown::names, debugMode},
    {"Allow replay", 22, 22, Shown::decimal, {}, gfx9},
    {"Fatal halt", 23, 23, Shown::decimal, {}},
    {"No VGPRs", 24, 24, Shown::names, vgprsReleased, gfx11},
    {"LDS parameter ready", 25, 25, Shown::decimal, {}, gfx11},
    {"Must GS allocate", 26, 26, Shown::decimal, {}, gfx11},
    {"Must export", 27, 27, Shown::decimal, {}},
    {"Idle", 28, 28, Shown::names, noYes, gfx11},
    {"Scratch enabled", 29, 29, Shown::names, noYes, gfx11},
};

// Trap status layout. Bits 16 to 21 are one hex field on gfx9 but separate flags on gfx11.
const Field trapStatusFields[] = {
    {"Exceptions", 0, 8, Shown::bitNames, trapExceptions},
    {"Save context", 10, 10, Shown::decimal, {}},
    {"Illegal instruction", 11, 11, Shown::names, noYes},
    {"Extra address watches", 12, 14, Shown::bitNames, extraWatches},
    {"Buffer instruction out of bounds", 15, 15, Shown::names, noYes, earlyGfx10},
    {"Exception cycle", 16, 21, Shown::hex, {}, gfx9},
    {"Host trap", 16, 16, Shown::names, noYes, gfx11},
    {"Wave start", 17, 17, Shown::names, waveStart, gfx11},
    {"Wave end", 18, 18, Shown::names, waveEnd, gfx11},
    {"After instruction", 20, 20, Shown::names, afterInstruction, gfx11},
    {"XNACK error", 28, 28, Shown::names, noYes, earlyGfx10},
    {"DP rate", 29, 31, Shown::decimal, {}, belowGfx11},
};

// The 64-bit pair ttmp1:ttmp0. PC takes bits 0-47, which are all of ttmp0 and the low 16 bits of
// ttmp1. Trap ID, the host bit and the rewind fill the upper 16 bits of ttmp1.
const Field trapTemporaryFields[] = {
    {"PC", 0, 47, Shown::hex, {}},
    {"Trap ID", 48, 55, Shown::hex, {}},
    {"Host initiated", 56, 56, Shown::names, noYes},
    {"PC rewind", 57, 63, Shown::hex, {}},
};

// Shifts the field down to bit 0 and masks it to its width; for lo 12 and hi 21 the width is 10
// and the mask is 0x3FF.
std::uint64_t bits(std::uint64_t value, unsigned lo, unsigned hi) {
  unsigned width = hi - lo + 1;
  // A 64-bit field cannot be masked with 1 << 64, because shifting by the full width is undefined,
  // so it takes the all-ones mask instead.
  std::uint64_t mask = width >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << width) - 1;
  return (value >> lo) & mask;
}

// The indent of eight spaces puts each field under the four-space register line that
// appendRegister writes.
void appendField(std::string& text, const Field& field, std::uint64_t value) {
  // The %lx and %lu conversions take an unsigned long, so the value is passed as one.
  auto shown = static_cast<unsigned long>(value);
  switch (field.shown) {
  case Shown::names:
    // A value past the end of the table prints as "unknown" instead of reading out of range.
    appendFormat(text, "        %s: %s\n", field.label, value < field.names.size() ? field.names[value] : "unknown");
    return;
  // Prints the names of the set bits in bit order, then the raw field. Value 0x5 with
  // trapExceptions gives " invalid, divide by zero (0x5)". Set bits beyond the name table show
  // only in the hex.
  case Shown::bitNames: {
    appendFormat(text, "        %s:", field.label);
    const char* separator = "";
    for (std::size_t bit = 0; bit < field.names.size(); ++bit) {
      if (!(value >> bit & 1)) continue;
      appendFormat(text, "%s %s", separator, field.names[bit]);
      separator = ",";
    }
    appendFormat(text, " (0x%lx)\n", shown);
    return;
  }
  case Shown::hex:
    appendFormat(text, "        %s: 0x%lx\n", field.label, shown);
    return;
  case Shown::decimal:
    appendFormat(text, "        %s: %lu\n", field.label, shown);
    return;
  }
}

// wide selects 16 hex digits for the 64-bit temporaries and 8 for the 32-bit registers.
void appendRegister(std::string& text, const char* label, std::uint64_t value, bool wide,
                    std::span<const Field> fields, Isa isa) {
  appendFormat(text, wide ? "    %s: 0x%016lx\n" : "    %s: 0x%08lx\n", label, static_cast<unsigned long>(value));
  for (const Field& field : fields)
    if (field.appliesTo(isa)) appendField(text, field, bits(value, field.lo, field.hi));
}

} // namespace

// The hardware registers are read by index, 1 for mode, 2 for status and 3 for trap status, and
// the output keeps that order.
std::string describeDecodedRegisters(const TrapReport& report, std::uint32_t isaMajor, std::uint32_t isaMinor) {
  std::string text;
  // For major 12 and above the tables do not apply, so the result is empty.
  if (isaMajor >= 12) return text;
  Isa isa{isaMajor, isaMinor};
  appendRegister(text, "Mode", report.hwregs[1], false, modeFields, isa);
  appendRegister(text, "Status", report.hwregs[2], false, statusFields, isa);
  appendRegister(text, "Trap status", report.hwregs[3], false, trapStatusFields, isa);
  // ttmp1 forms the high half, so trapTemporaryFields can address PC bits 32-47 as ttmp1 bits
  // 0-15.
  std::uint64_t trapTemporaries = report.ttmp0 | std::uint64_t(report.ttmp1) << 32;
  appendRegister(text, "ttmp[0:1]", trapTemporaries, true, trapTemporaryFields, isa);
  return text;
}

} // namespace quorvane

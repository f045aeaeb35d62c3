/*
 * Maps an architecture name to its ISA family by the first matching prefix, and builds the
 * architecture and full ISA names the runtime reports.
 */
#include "isa_table.h"

#include <array>
#include <cstdio>

namespace qvsim::hsa {

namespace {

// First match wins, so longer prefixes come first.
constexpr std::array isaFamilies{
    IsaFamily{"gfx90a", "", false},
    IsaFamily{"gfx908", "", false},
    IsaFamily{"gfx94", "gfx9-4-generic", false},
    IsaFamily{"gfx950", "gfx9-4-generic", false},
    IsaFamily{"gfx9", "gfx9-generic", false},
    IsaFamily{"gfx101", "gfx10-1-generic", true},
    IsaFamily{"gfx103", "gfx10-3-generic", true},
    IsaFamily{"gfx11", "gfx11-generic", true},
    IsaFamily{"gfx12", "gfx12-generic", true},
};

// Kept out of the table because its empty prefix would match every name.
constexpr IsaFamily unknownFamily{"", "", false};

}  // namespace

const IsaFamily& isaFamilyOf(std::string_view architecture) {
  for (const IsaFamily& family : isaFamilies)
    if (architecture.starts_with(family.architecturePrefix)) return family;
  return unknownFamily;
}

std::string architectureName(uint32_t major, uint32_t minor, uint32_t stepping) {
  char text[32];
  // Minor and stepping print in hex, so major 9, minor 0 and stepping 10 give "gfx90a"; 32 bytes
  // hold any three 32-bit values.
  std::snprintf(text, sizeof text, "gfx%u%x%x", major, minor, stepping);
  return text;
}

std::string isaName(std::string_view architecture) { return "amdgcn-amd-amdhsa--" + std::string(architecture); }

}  // namespace qvsim::hsa

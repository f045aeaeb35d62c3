#include "foundation/isa_table.h"

#include <array>

#include <llvm/ADT/StringMap.h>

#include "foundation/api_error.h"
#include "foundation/isa_name.h"

namespace quorvane {
namespace {

// Family limits. A (gfx9) and B (gfx90a, gfx942, gfx950) share a register
// dump description; the crash reports attach theirs when they are linked in.
// clang-format off
//                            sgprs  vgprs  cu/mp scope pitch slice mem   width  height depth  layers linearPitch
constexpr IsaLimits gfx9  {nullptr, 800,  16384, 1,    0,    256,  256,  256,  16384, 16384, 8192,  8192,  65535};
constexpr IsaLimits gfx9Mi{nullptr, 800,  32768, 1,    0,    256,  256,  256,  16384, 16384, 8192,  8192,  65535};
constexpr IsaLimits gfx10 {nullptr, 2048, 32768, 2,    1,    256,  256,  256,  16384, 16384, 8192,  8192,  16384};
constexpr IsaLimits gfx11 {nullptr, 2048, 32768, 2,    1,    256,  256,  256,  16384, 16384, 8192,  8192,  16384};
constexpr IsaLimits gfx12 {nullptr, 2048, 49152, 2,    1,    128,  256,  1024, 16384, 16384, 16384, 8192,  65536};
// clang-format on

constexpr std::array<IsaInfo, 33> isaTable{{
    // major minor stepping elfMachine limits integrated
    {9, 0, 0, 0x2c, &gfx9, 0},    // gfx900
    {9, 0, 2, 0x2d, &gfx9, 1},    // gfx902
    {9, 0, 4, 0x2e, &gfx9, 0},    // gfx904
    {9, 0, 6, 0x2f, &gfx9, 0},    // gfx906
    {9, 0, 8, 0x30, &gfx9, 0},    // gfx908
    {9, 0, 9, 0x31, &gfx9, 1},    // gfx909
    {9, 0, 10, 0x3f, &gfx9Mi, 0}, // gfx90a
    {9, 0, 12, 0x32, &gfx9, 1},   // gfx90c
    {9, 4, 2, 0x4c, &gfx9Mi, 0},  // gfx942
    {9, 5, 0, 0x4f, &gfx9Mi, 0},  // gfx950
    {10, 1, 0, 0x33, &gfx10, 0},  // gfx1010
    {10, 1, 1, 0x34, &gfx10, 0},  // gfx1011
    {10, 1, 2, 0x35, &gfx10, 0},  // gfx1012
    {10, 1, 3, 0x42, &gfx10, 1},  // gfx1013
    {10, 3, 0, 0x36, &gfx10, 0},  // gfx1030
    {10, 3, 1, 0x37, &gfx10, 0},  // gfx1031
    {10, 3, 2, 0x38, &gfx10, 0},  // gfx1032
    {10, 3, 3, 0x39, &gfx10, 1},  // gfx1033
    {10, 3, 4, 0x3e, &gfx10, 0},  // gfx1034
    {10, 3, 5, 0x3d, &gfx10, 1},  // gfx1035
    {10, 3, 6, 0x45, &gfx10, 1},  // gfx1036
    {11, 0, 0, 0x41, &gfx11, 0},  // gfx1100
    {11, 0, 1, 0x46, &gfx11, 0},  // gfx1101
    {11, 0, 2, 0x47, &gfx11, 0},  // gfx1102
    {11, 0, 3, 0x44, &gfx11, 1},  // gfx1103
    {11, 5, 0, 0x43, &gfx11, 1},  // gfx1150
    {11, 5, 1, 0x4a, &gfx11, 1},  // gfx1151
    {11, 5, 2, 0x55, &gfx11, 1},  // gfx1152
    {11, 5, 3, 0x58, &gfx11, 1},  // gfx1153
    {12, 0, 0, 0x48, &gfx12, 0},  // gfx1200
    {12, 0, 1, 0x4e, &gfx12, 0},  // gfx1201
    {12, 5, 0, 0x49, &gfx12, 1},  // gfx1250
    {12, 5, 1, 0x5a, &gfx12, 1},  // gfx1251
}};

const llvm::StringMap<const IsaInfo*>& isasByName() {
  static const llvm::StringMap<const IsaInfo*> byName = [] {
    llvm::StringMap<const IsaInfo*> map;
    for (const IsaInfo& isa : isaTable)
      map.try_emplace(getIsaName(isa), &isa);
    return map;
  }();
  return byName;
}

} // namespace

std::span<const IsaInfo> getIsaTable() noexcept { return isaTable; }

std::string getIsaName(const IsaInfo& isa) {
  std::string name = "gfx" + std::to_string(isa.major);
  name += base36Digit(isa.minor);
  name += base36Digit(isa.stepping);
  return name;
}

const IsaInfo* findIsaByName(std::string_view name) {
  const auto& byName = isasByName();
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

const IsaInfo& getIsaByName(std::string_view name) {
  if (const IsaInfo* isa = findIsaByName(name)) return *isa;
  throw ApiError(cudaErrorInitializationError, "%s", "Unknown ISA");
}

const IsaInfo* findIsaByVersion(std::uint32_t major, std::uint32_t minor,
                                std::uint32_t stepping) noexcept {
  for (const IsaInfo& isa : isaTable)
    if (isa.major == major && isa.minor == minor && isa.stepping == stepping) return &isa;
  return nullptr;
}

const IsaInfo& getIsaVersionForElfMach(std::uint32_t elfMachine) {
  for (const IsaInfo& isa : isaTable)
    if (isa.elfMachine == elfMachine) return isa;
  throw ApiError(cudaErrorInitializationError, "%s", "Unknown ELF ID");
}

} // namespace quorvane

// The names topoinfo gives to HSAKMT's enumerated values and to the
// performance-counter blocks, with the fall-back texts of values that have
// none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hsakmt/types.h"

namespace topoinfo {

struct EnumName {
  std::int32_t value;
  std::string_view name;
};

/// The table's name of the value, else "unknown (<value in signed decimal>)".
std::string lookupEnumName(std::int32_t value, std::span<const EnumName> table);

/// The block table's name of the UUID, else "unknown (" + its 16 bytes in
/// memory order as hexadecimal digits, dashed 8-4-4-4-12, + ")".
std::string lookupUuidName(const HSA_UUID& uuid);

extern const std::span<const EnumName> doorbellTypeNames;
extern const std::span<const EnumName> heapTypeNames;
extern const std::span<const EnumName> ioLinkTypeNames;
extern const std::span<const EnumName> profileTypeNames;

} // namespace topoinfo

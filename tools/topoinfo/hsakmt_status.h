// HSAKMT statuses as topoinfo's errors.
#pragma once

#include <cstdint>
#include <string_view>

namespace topoinfo {

/// Returns when `status` is 0; otherwise throws std::runtime_error
/// "HSAKMT Error <status>: Could not <action>" ("HSAKMT Error <status>"
/// alone for an empty action).
void checkHsakmtStatus(std::int32_t status, std::string_view action);

} // namespace topoinfo

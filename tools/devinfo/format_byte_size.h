// Byte counts as devinfo prints them.
#pragma once

#include <cstdint>
#include <string>

namespace devinfo {

/// "512 B" below 1024; otherwise the value in kB, MB or GB (powers of 1024)
/// with six decimals, followed by the exact count: "1.500000 kB [1536 B]".
std::string formatByteSize(std::uint64_t bytes);

} // namespace devinfo

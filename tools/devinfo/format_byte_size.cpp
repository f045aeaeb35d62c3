/*
 * Formats a byte count as exact bytes below 1024, otherwise scaled by powers of 1024 with the
 * exact count appended.
 */
#include "format_byte_size.h"

#include <cstdio>

namespace devinfo {

std::string formatByteSize(std::uint64_t bytes) {
  char text[96];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
  }
  double value;
  const char* unit;
  // 1536 bytes falls here: 1536 / 1024 gives "1.500000 kB [1536 B]".
  if (bytes < (1ull << 20)) {
    value = static_cast<double>(bytes) / 1024.0;
    unit = "kB";
  } else if (bytes < (1ull << 30)) {
    value = static_cast<double>(bytes) / 1048576.0;
    unit = "MB";
  } else {
    value = static_cast<double>(bytes) / 1073741824.0;
    unit = "GB";
  }
  std::snprintf(text, sizeof text, "%f %s [%llu B]", value, unit,
                static_cast<unsigned long long>(bytes));
  return text;
}

} // namespace devinfo

// The name and text of every result code the two APIs know.
#pragma once

#include <span>

#include <quorvane/export.h>

namespace quorvane {

struct ErrorTableEntry {
  int code;
  const char* name;
  const char* text;
};

/// The driver API's codes, ascending.
QUORVANE_EXPORT std::span<const ErrorTableEntry> driverErrorTable();
/// The runtime API's codes, ascending.
QUORVANE_EXPORT std::span<const ErrorTableEntry> runtimeErrorTable();

/// The entry of `code` in `table`, or null.
QUORVANE_EXPORT const ErrorTableEntry* findError(std::span<const ErrorTableEntry> table, int code);

} // namespace quorvane

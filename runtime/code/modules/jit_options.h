// The JIT options of links, link inputs and module loads, and the delivery
// of their logs into the caller's buffers.
#pragma once

#include <quorvane/export.h>

#include <cstdint>
#include <string>

#include <cuda.h>

namespace quorvane {

struct JitOptions {
  /// Empty: the current context's device.
  std::string arch;
  int optLevel = 3;
  char* errorLogBuffer = nullptr;
  /// The caller's option value slot holding the buffer's size; the size
  /// written, NUL included, is stored back into it.
  void** errorLogSize = nullptr;
  char* infoLogBuffer = nullptr;
  void** infoLogSize = nullptr;
};

/// Parses `count` options into `record`; the first bad one ends the parse
/// with code 1 (or 801 for options not implemented). An option that takes a
/// number reads a null value as 0.
QUORVANE_EXPORT void parseJitOptions(JitOptions& record, unsigned count, CUjit_option* options, void** optionValues);

/// The logs of one compilation, delivered to the buffers `options` names
/// when this goes, also when an exception destroys it.
class QUORVANE_EXPORT JitLogs {
public:
  explicit JitLogs(const JitOptions* options) : options(options) {}
  JitLogs(const JitLogs&) = delete;
  JitLogs& operator=(const JitLogs&) = delete;
  ~JitLogs();

  std::string errorLog;
  std::string infoLog;
  const JitOptions* options;
};

} // namespace quorvane

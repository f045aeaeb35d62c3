/*
 * Turns the caller's JIT option pairs into a JitOptions record and later writes the logs back to
 * the caller. Options are taken in order. The context-target option must carry no value and clears
 * the arch. Options that take addresses must carry non-null values, and numbers past the last
 * known option are rejected. Listed options are dropped, and the log buffers, size slots and
 * optimization level are recorded. Size options are stored as pointers into optionValues itself,
 * which JitLogs' destructor writes through, so that array must outlive the record.
 */
#include "code/modules/jit_options.h"

#include <algorithm>
#include <cstring>

#include "foundation/api_error.h"

namespace quorvane {

namespace {

bool isIgnored(unsigned option) {
  switch (option) {
  case 0: case 1: case 10: case 11: case 12: case 13: case 14: case 15: case 16:
  case 21: case 22: case 23: case 24: case 29: case 30: case 34:
    return true;
  default:
    return false;
  }
}

/// Options whose value is an address the caller must give; every other
/// option's value is a number passed in the pointer slot, where 0 is null.
bool takesAddress(unsigned option) {
  switch (option) {
  case CU_JIT_WALL_TIME: case CU_JIT_INFO_LOG_BUFFER: case CU_JIT_ERROR_LOG_BUFFER:
  case CU_JIT_GLOBAL_SYMBOL_NAMES: case CU_JIT_GLOBAL_SYMBOL_ADDRESSES:
  case CU_JIT_REFERENCED_KERNEL_NAMES: case CU_JIT_REFERENCED_VARIABLE_NAMES:
    return true;
  default:
    return false;
  }
}

// On entry the size slot holds the buffer's capacity, and on return it holds the bytes written,
// NUL included. For example, capacity 10 with a 20-byte log copies 9 bytes plus a NUL and stores
// 10. A capacity of 0 leaves both untouched.
void deliver(const std::string& log, char* buffer, void** sizeSlot) {
  if (!sizeSlot) return;
  std::uint64_t capacity = reinterpret_cast<std::uintptr_t>(*sizeSlot);
  if (capacity == 0) return;
  std::uint64_t written = std::min<std::uint64_t>(capacity - 1, log.size());
  if (buffer) {
    std::memcpy(buffer, log.data(), written);
    buffer[written] = '\0';
  }
  *sizeSlot = reinterpret_cast<void*>(static_cast<std::uintptr_t>(written + 1));
}

} // namespace

void parseJitOptions(JitOptions& record, unsigned count, CUjit_option* options, void** optionValues) {
  if (count > 0 && !options) throw ApiError(cudaErrorInvalidValue, "%s", "numOpts > 0 && options == nullptr");
  if (count > 0 && !optionValues)
    throw ApiError(cudaErrorInvalidValue, "%s", "numOpts > 0 && optionValues == nullptr");
  for (unsigned i = 0; i < count; ++i) {
    unsigned option = static_cast<unsigned>(options[i]);
    void* value = optionValues[i];
    if (option == CU_JIT_TARGET_FROM_CUCONTEXT) {
      if (value)
        throw ApiError(cudaErrorInvalidValue, "%s", "optionValues has non-nullptr element for option expecting no value");
      record.arch.clear();
      continue;
    }
    // Runs before the range test; an out-of-range option never takes an address, so it passes here
    // and is then reported as unknown.
    if (!value && takesAddress(option))
      throw ApiError(cudaErrorInvalidValue, "%s", "optionValues has nullptr element for option expecting a value");
    if (option > CU_JIT_SPLIT_COMPILE) throw ApiError(cudaErrorInvalidValue, "Unknown JIT option: %i", option);
    if (isIgnored(option)) continue;
    switch (option) {
    case CU_JIT_INFO_LOG_BUFFER:
      record.infoLogBuffer = static_cast<char*>(value);
      break;
    case CU_JIT_INFO_LOG_BUFFER_SIZE_BYTES:
      record.infoLogSize = &optionValues[i];
      break;
    case CU_JIT_ERROR_LOG_BUFFER:
      record.errorLogBuffer = static_cast<char*>(value);
      break;
    case CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES:
      record.errorLogSize = &optionValues[i];
      break;
    case CU_JIT_OPTIMIZATION_LEVEL: {
      // The value is the number itself rather than an address; negative levels clamp to 0 and
      // anything above 3 clamps to 3.
      auto level = static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(value));
      record.optLevel = static_cast<int>(std::clamp<std::intptr_t>(level, 0, 3));
      break;
    }
    default:
      throw ApiError(cudaErrorNotSupported, "JIT option %i not yet implemented.", option);
    }
  }
  // Checked after the loop so that a buffer and its size may be given in either order.
  if (record.errorLogBuffer && !record.errorLogSize)
    throw ApiError(cudaErrorInvalidValue, "Pointer to %s buffer given, but size for it not given.", "error log");
  if (record.infoLogBuffer && !record.infoLogSize)
    throw ApiError(cudaErrorInvalidValue, "Pointer to %s buffer given, but size for it not given.", "info log");
}

JitLogs::~JitLogs() {
  if (!options) return;
  deliver(errorLog, options->errorLogBuffer, options->errorLogSize);
  deliver(infoLog, options->infoLogBuffer, options->infoLogSize);
}

} // namespace quorvane

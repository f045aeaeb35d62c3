// Device code as modules and links take it: recognized by its first bytes,
// sized when the caller does not know the size, archives expanded into
// their elements, IR compiled into code objects through the toolchain.
#pragma once

#include <quorvane/export.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <quorvane/toolchain.h>

namespace quorvane {

enum class DeviceCodeType : std::uint32_t {
  Unknown = 0,
  Elf = 1,
  LlvmBitcode = 2,
  LlvmText = 3,
  UnnamedArchive = 4,
};

struct DeviceCodeInput {
  /// Borrowed from the caller, or one of the list's buffers once compiled.
  const void* data;
  std::uint64_t size;
  Toolchain::CompilationOptions options;
  /// Compiler output is appended here on failure; may be null.
  std::string* errorLog;
  /// Carried along for the link logs; may be null.
  std::string* infoLog;
  DeviceCodeType type;
};

/// Inputs in order of addition, archive elements in place of their archive.
/// The callers keep the blobs they add alive until the list is consumed.
struct DeviceCodeInputs {
  /// Code objects compiled from IR inputs.
  std::vector<std::vector<std::byte>> buffers;
  std::deque<DeviceCodeInput> inputs;
};

/// The form of a blob from its first bytes; without a known size at most
/// 256 bytes are looked at, and never past a NUL that ends a text.
QUORVANE_EXPORT DeviceCodeType deviceCodeType(const void* data, std::uint64_t size, bool sizeKnown);

/// The size of well-formed bitcode: up to the end of its string table block.
QUORVANE_EXPORT std::uint64_t getBitcodeSize(const void* data);

/// Recognizes, sizes and appends one blob, or the elements of an archive
/// (nested ones too). With `sizeKnown` false, `size` is ignored and the
/// blob's own structure gives its size. Code 1 for what it cannot take.
QUORVANE_EXPORT void addDeviceCode(DeviceCodeInputs& list, const void* data, std::uint64_t size, bool sizeKnown,
                   std::string* errorLog, std::string* infoLog, Toolchain::CompilationOptions&& options);

/// Replaces every IR input by its code object; code 218 with the tools' log
/// (also appended to the input's error log) at the first that fails.
QUORVANE_EXPORT void compileIrInputs(DeviceCodeInputs& list);

/// One input's bytes as they are; none or several as an archive.
QUORVANE_EXPORT std::vector<std::byte> bundleDeviceCode(const DeviceCodeInputs& list);

} // namespace quorvane

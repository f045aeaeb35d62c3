/*
 * Builds the errors thrown when a device ordinal is out of range or a named symbol is missing on a
 * device, each carrying a cuda error code. The missing-symbol message names the device's ISA as
 * gfx, the major number, then one character each for minor and stepping.
 */
#include <string>

#include <veldo/exception.h>

#include "code/code_object_registry.h"

namespace quorvane {

namespace {

/// Minor versions and steppings print as one base-36 digit (gfx90a).
char isaDigit(std::uint32_t value) {
  constexpr const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // sizeof counts the terminating null, so values 0 to 35 get a character and larger ones print
  // '?'; minor 10 prints 'a'.
  return value < sizeof digits - 1 ? digits[value] : '?';
}

} // namespace

[[noreturn]] void throwDeviceOutOfRange(std::int32_t ordinal, std::size_t count) {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)",
                                             ordinal, static_cast<unsigned long>(count));
}

void throwSymbolNotFound(CodeObjectEnvironment& environment, std::string_view name, std::uint32_t scope,
                         std::int32_t ordinal, const char* kind) {
  std::span<CodeDevice* const> devices = environment.devices();
  // Checked before indexing, so a bad ordinal reports the range error rather than the symbol
  // error.
  if (ordinal < 0 || static_cast<std::size_t>(ordinal) >= devices.size())
    throwDeviceOutOfRange(ordinal, devices.size());
  const IsaInfo& isa = devices[ordinal]->isa();
  // A null kind drops both the word and its space. The name is copied to a std::string because a
  // string_view need not end in a null.
  throw veldo::ErrorCodeException<cudaError>(
      cudaErrorInvalidKernelImage,
      "No %s%ssymbol \"%s\" (in scope %u) for device %i (gfx%u%c%c). Possible causes include:\n"
      " - This program compiled for the wrong GPU architecture.\n"
      " - Macros (e.g: __CUDA_ARCH__) made the host and device versions of the TU different.\n"
      " - A needed RTC program has not been properly compiled and given to the library.\n",
      kind ? kind : "", kind ? " " : "", std::string(name).c_str(), scope, ordinal, isa.major, isaDigit(isa.minor),
      isaDigit(isa.stepping));
}

} // namespace quorvane

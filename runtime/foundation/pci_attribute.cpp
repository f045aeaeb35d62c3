/*
 * Reads one hexadecimal sysfs attribute of a PCI device and parses it strictly. Any failure along
 * the way, from path to text, becomes the same initialization ApiError.
 */
#include "foundation/pci_attribute.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/file_descriptor.h"

namespace quorvane {
namespace {

std::optional<std::uint32_t> hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

[[noreturn]] void unreadable() {
  throw ApiError(cudaErrorInitializationError, "%s", "Could not read PCIe device information.");
}

} // namespace

std::optional<std::uint32_t> parsePciAttributeText(std::string_view text) {
  if (!text.starts_with("0x") || !text.ends_with('\n')) return std::nullopt;
  // Drops "0x" and the line feed, so "0x1002\n" leaves "1002" for the loop below.
  std::string_view digits = text.substr(2, text.size() - 3);
  // Nine or more digits could not fit in 32 bits.
  if (digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    std::optional<std::uint32_t> digit = hexDigit(c);
    if (!digit) return std::nullopt;
    // Each digit shifts the value one nibble left: "1a" gives 1, then 1 << 4 | 10 = 26.
    value = value << 4 | *digit;
  }
  return value;
}

std::uint32_t readPciAttribute(const char* name, std::uint32_t pciLocation,
                               std::uint32_t pciDomain) {
  char path[64];
  // The bus comes from bits 8 to 15, the device from bits 3 to 7 and the function from bits 0 to
  // 2, so 0x0308 gives bus 03, device 01, function 0.
  int length = std::snprintf(path, sizeof path, "/sys/bus/pci/devices/%04x:%02x:%02x.%x/%s",
                             pciDomain, (pciLocation >> 8) & 255, (pciLocation >> 3) & 31,
                             pciLocation & 7, name);
  // A negative or too large count means the path did not fit the buffer.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) unreadable();
  FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) unreadable();
  // "0x", eight digits and the line feed; a longer text shows in the count.
  char text[11];
  ssize_t count = ::read(file.get(), text, sizeof text);
  // The text is read in a single read; an empty or failed one counts as unreadable.
  if (count <= 0) unreadable();
  std::optional<std::uint32_t> value =
      parsePciAttributeText(std::string_view(text, static_cast<std::size_t>(count)));
  if (!value) unreadable();
  return *value;
}

} // namespace quorvane

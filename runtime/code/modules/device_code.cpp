#include "code/modules/device_code.h"

#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "code/elf_image.h"
#include "code/little_endian.h"
#include "code/modules/unnamed_archive.h"
#include "foundation/api_error.h"

namespace quorvane {

namespace {

/// How far the form of a blob of unknown size is looked for.
constexpr std::uint64_t unsizedWindow = 256;
constexpr std::uint32_t stringTableBlockId = 23;

/// The blob starts with `magic`. Compared byte by byte and stopped at the
/// first difference, so a short text of unknown size is not read past its
/// end for a magic it cannot have.
bool startsWith(const std::byte* bytes, std::uint64_t window, std::span<const std::uint8_t> magic) {
  if (window < magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i)
    if (static_cast<std::uint8_t>(bytes[i]) != magic[i]) return false;
  return true;
}

constexpr std::array<std::uint8_t, 4> bitcodeMagic{'B', 'C', 0xC0, 0xDE};
constexpr std::array<std::uint8_t, 4> elfMagic{0x7F, 'E', 'L', 'F'};
constexpr std::array<std::uint8_t, 8> archiveMagic{0xD5, 0xEE, 0xC1, 0xF2, 0x03, 0x00, 0x00, 0x00};

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }
bool startsSkippedLine(char c) { return c == '!' || c == '$' || c == '%' || c == ';' || c == '@'; }

/// Whether text IR starts here: blanks and comment-like lines are skipped,
/// then the first word must open a module-level entity. A NUL or the end of
/// the window before a decision counts as text.
DeviceCodeType scanText(const char* text, std::uint64_t window) {
  std::uint64_t position = 0;
  while (true) {
    if (position >= window || text[position] == '\0') return DeviceCodeType::LlvmText;
    char c = text[position];
    if (isSpace(c)) {
      ++position;
    } else if (startsSkippedLine(c)) {
      while (position < window && text[position] != '\0' && text[position] != '\n')
        ++position;
      if (position >= window || text[position] == '\0') return DeviceCodeType::LlvmText;
      ++position;
    } else {
      break;
    }
  }
  constexpr std::array<std::string_view, 5> words{"attribute", "declare", "define", "source_filename", "target"};
  for (std::string_view word : words) {
    std::size_t i = 0;
    for (; i < word.size(); ++i) {
      if (position + i >= window || text[position + i] == '\0') return DeviceCodeType::LlvmText;
      if (text[position + i] != word[i]) break;
    }
    if (i == word.size()) return DeviceCodeType::LlvmText;
  }
  return DeviceCodeType::Unknown;
}

[[noreturn]] void throwElfTruncated() { throw ApiError(cudaErrorInvalidValue, "%s", "ELF buffer is truncated."); }

/// The extent of an ELF image from its headers; with a known size, no
/// header is read that does not lie within it.
std::uint64_t elfExtent(const std::byte* bytes, std::uint64_t size, bool sizeKnown) {
  if (!sizeKnown) return ElfImage::computeSize(bytes);
  constexpr std::uint64_t headerSize = 64;
  if (size < headerSize) throwElfTruncated();
  std::uint64_t tableOffset = readU64(bytes + 40);
  std::uint64_t tableSize = std::uint64_t(readU16(bytes + 58)) * readU16(bytes + 60);
  if (tableOffset > size || tableSize > size - tableOffset) throwElfTruncated();
  std::uint64_t extent = ElfImage::computeSize(bytes, size);
  if (size < extent) throwElfTruncated();
  return extent;
}

/// Appends one blob that is not an archive, sized.
void appendInput(DeviceCodeInputs& list, const std::byte* bytes, std::uint64_t size, bool sizeKnown,
                 DeviceCodeType type, std::string* errorLog, std::string* infoLog,
                 const Toolchain::CompilationOptions& options) {
  switch (type) {
  case DeviceCodeType::Unknown:
    throw ApiError(cudaErrorInvalidValue, "%s", "Could not identify type of device code.");
  case DeviceCodeType::Elf:
    size = elfExtent(bytes, size, sizeKnown);
    break;
  case DeviceCodeType::LlvmBitcode:
    if (!sizeKnown) size = getBitcodeSize(bytes);
    break;
  case DeviceCodeType::LlvmText:
    if (!sizeKnown) size = std::strlen(reinterpret_cast<const char*>(bytes));
    break;
  case DeviceCodeType::UnnamedArchive:
    break;
  }
  list.inputs.push_back({bytes, size, options, errorLog, infoLog, type});
}

} // namespace

DeviceCodeType deviceCodeType(const void* data, std::uint64_t size, bool sizeKnown) {
  const auto* bytes = static_cast<const std::byte*>(data);
  std::uint64_t window = sizeKnown ? size : unsizedWindow;
  if (startsWith(bytes, window, bitcodeMagic)) return DeviceCodeType::LlvmBitcode;
  if (startsWith(bytes, window, elfMagic)) return DeviceCodeType::Elf;
  if (startsWith(bytes, window, archiveMagic)) return DeviceCodeType::UnnamedArchive;
  if (window == 0) return DeviceCodeType::LlvmText;
  return scanText(static_cast<const char*>(data), window);
}

std::uint64_t getBitcodeSize(const void* data) {
  const auto* start = static_cast<const std::byte*>(data);
  const std::byte* position = start + 4;
  while (true) {
    std::uint8_t first = readU8(position);
    std::uint8_t second = readU8(position + 1);
    if ((first & 3) != 1)
      throw ApiError(cudaErrorInvalidValue, "%s", "Did not find block at expected location in LLVM IR bitstream.");
    if ((second & 2) != 0 || readU8(position + 3) >= 2)
      throw ApiError(cudaErrorInvalidValue, "%s",
                     "LLVM IR bitstream contains too large block ID or abbreviation length.");
    std::uint32_t blockId = (first >> 2) | ((second & 3u) << 6);
    position += 8 + 4 * std::uint64_t(readU32(position + 4));
    if (blockId == stringTableBlockId) return static_cast<std::uint64_t>(position - start);
  }
}

void addDeviceCode(DeviceCodeInputs& list, const void* data, std::uint64_t size, bool sizeKnown,
                   std::string* errorLog, std::string* infoLog, Toolchain::CompilationOptions&& options) {
  const auto* bytes = static_cast<const std::byte*>(data);
  DeviceCodeType type = deviceCodeType(bytes, size, sizeKnown);
  if (type != DeviceCodeType::UnnamedArchive) {
    appendInput(list, bytes, size, sizeKnown, type, errorLog, infoLog, options);
    return;
  }
  if (!sizeKnown) size = unnamedArchiveSize(bytes);
  // Archives nest to any depth the data asks for, so they are walked with a
  // stack of our own rather than by recursion.
  std::vector<UnnamedArchiveElements> open;
  open.emplace_back(bytes, size);
  while (!open.empty()) {
    if (open.back().atEnd()) {
      open.pop_back();
      continue;
    }
    std::span<const std::byte> element = open.back().next();
    DeviceCodeType elementType = deviceCodeType(element.data(), element.size(), true);
    if (elementType == DeviceCodeType::UnnamedArchive)
      open.emplace_back(element.data(), element.size());
    else
      appendInput(list, element.data(), element.size(), true, elementType, errorLog, infoLog, options);
  }
}

std::vector<std::byte> bundleDeviceCode(const DeviceCodeInputs& list) {
  std::vector<std::span<const std::byte>> elements;
  for (const DeviceCodeInput& input : list.inputs)
    elements.emplace_back(static_cast<const std::byte*>(input.data), input.size);
  if (elements.size() == 1) return {elements[0].begin(), elements[0].end()};
  return writeUnnamedArchive(elements);
}

} // namespace quorvane

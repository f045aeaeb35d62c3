/*
 * Maps HSAKMT's numeric enum values and performance-counter block UUIDs to display names, and
 * falls back to an "unknown (...)" text when there is no match. The enum tables are constexpr
 * arrays, published through the spans declared in the header and searched linearly by
 * lookupEnumName. Block UUIDs are written as text and turned into their in-memory byte layout at
 * compile time by uuidBytes, so lookupUuidName can compare raw bytes copied from an HSA_UUID.
 * Compile-time checks require a little-endian host and distinct block entries.
 */
#include "name_tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace topoinfo {
namespace {

// Only 0 and 1 have names, so the other values of the two-bit doorbell field print as "unknown
// (n)".
constexpr EnumName doorbellTypes[] = {{0, "pre-1.0"}, {1, "post-1.0"}};

constexpr EnumName heapTypes[] = {
    {0, "System"},      {1, "Public framebuffer"}, {2, "Private framebuffer"}, {3, "GPU GDS"},
    {4, "GPU LDS"},     {5, "GPU scratch"},        {6, "Device SVM"},          {7, "MMIO remap"},
};

// The values are sparse: 6, 7 and 10 to 15 have no entry and print as "unknown (n)".
constexpr EnumName ioLinkTypes[] = {
    {0, "Undefined"}, {1, "HyperTransport"}, {2, "PCIe"},    {3, "AMBA"},       {4, "MIPI"},
    {5, "QPI 1.1"},   {8, "RapidIO"},        {9, "InfiniBand"}, {16, "Other"},
};

constexpr EnumName profileTypes[] = {
    {0, "Privileged immediate"},
    {1, "Privileged streaming"},
    {2, "Non-privileged immediate"},
    {3, "Non-privileged streaming"},
};

/// The 16 bytes of a UUID as HSAKMT lays it out in memory.
using UuidBytes = std::array<std::uint8_t, 16>;
// uuidBytes reverses the first three fields the way a little-endian host stores them, so
// compilation is refused on any other byte order.
static_assert(std::endian::native == std::endian::little, "UUID fields are stored little-endian");

// Because the function is consteval, reaching the throw makes the constant evaluation fail, so a
// bad digit in the table is a compile error rather than a runtime exception; upper-case digits are
// refused as well.
consteval std::uint8_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  throw "not a lower-case hexadecimal digit";
}

/// The bytes of a UUID written as its fields Data1-Data2-Data3-Data4 (two
/// bytes, then six): the three numeric fields are stored little-endian.
consteval UuidBytes uuidBytes(std::string_view text) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    throw "not an 8-4-4-4-12 UUID";
  std::array<std::uint8_t, 16> written{};  // the bytes in the order written
  // Before reading each pair, at steps over a dash: byte 4 starts at index 9, after the dash at
  // index 8.
  for (std::size_t i = 0, at = 0; i < 16; ++i, at += 2) {
    if (text[at] == '-') ++at;
    written[i] = static_cast<std::uint8_t>(hexDigit(text[at]) << 4 | hexDigit(text[at + 1]));
  }
  // For example, "00112233-4455-6677-8899-aabbccddeeff" is stored as 33 22 11 00, then 55 44, then
  // 77 66, then 88 through ff unchanged.
  return {written[3], written[2], written[1], written[0], written[5], written[4], written[7], written[6],
          written[8], written[9], written[10], written[11], written[12], written[13], written[14], written[15]};
}

struct BlockName {
  UuidBytes id;
  std::string_view name;
};

constexpr BlockName profileBlockNames[] = {
    {uuidBytes("9ba429c6-af2d-4b38-b349-157271beac6a"), "CB (Colour Buffer)"},
    {uuidBytes("2b0ad2b5-1c43-4f46-a7bc-e119411ea6c9"), "CPF"},
    {uuidBytes("590ec94d-20f0-448f-8dff-316c679de7ff"), "CPG"},
    {uuidBytes("3d1a47fc-0013-4ed4-8306-822ca0b7a6c2"), "DB"},
    {uuidBytes("f59276ec-2526-4bf8-8ec0-118f77700dc9"), "GDS"},
    {uuidBytes("8f00933c-c33d-4801-97b7-7007f78573ad"), "GRBM"},
    {uuidBytes("34ebd8d7-7c8b-4d15-88fa-0e4e4af59ac1"), "GRBMSE"},
    {uuidBytes("34276944-4264-4fcd-9d6e-ae264582ec51"), "IA"},
    {uuidBytes("13900b57-4956-4d98-81d0-68521937f59c"), "MC (Memory Controller)"},
    {uuidBytes("b0e7fb5d-0efc-4744-b516-5d23dc1fd56c"), "PASC"},
    {uuidBytes("9a152b6a-1fad-45f2-a5bf-f163826bd0cd"), "PASU"},
    {uuidBytes("eda81044-d62c-47eb-af89-4f6fbf3b38e0"), "SPI"},
    {uuidBytes("9f8040e0-6830-4019-acc8-463c9e445b89"), "SRBM"},
    {uuidBytes("b5c396b6-d310-47e4-86fc-5cc3043af508"), "SQ"},
    {uuidBytes("bdb8d737-43cc-4162-be52-51cfb847beaf"), "SX"},
    {uuidBytes("c01ee43d-ad92-44b1-8ab9-be5e696ceea7"), "TA"},
    {uuidBytes("333e393f-e147-4f49-a6d1-60914c7086b0"), "TCA (Texture Cache)"},
    {uuidBytes("848ce855-d805-4566-a8ab-73e884cc6bff"), "TCC (Texture Cache)"},
    {uuidBytes("e10a013b-17d4-4bf5-b089-429591059b60"), "TCP"},
    {uuidBytes("4126245c-4d96-4d1a-8aed-a939d4cc8ec9"), "TCS"},
    {uuidBytes("7d7c0fe4-fe41-4fea-92c9-4544d7706dc6"), "TD"},
    {uuidBytes("0b6a8cb7-7a01-409f-a22c-3014854f1359"), "VGT"},
    {uuidBytes("0e176789-46ed-4b02-972a-916d2fac244a"), "WD"},
};

// Compares every pair of entries at compile time; with a repeated UUID, lookupUuidName would only
// ever return the first of its names.
consteval bool blockNamesUnique() {
  for (std::size_t i = 0; i < std::size(profileBlockNames); ++i)
    for (std::size_t j = i + 1; j < std::size(profileBlockNames); ++j)
      if (profileBlockNames[i].id == profileBlockNames[j].id) return false;
  return true;
}
// The count fixes the table size, so adding or removing a block also means changing 23 here.
static_assert(std::size(profileBlockNames) == 23 && blockNamesUnique());

} // namespace

const std::span<const EnumName> doorbellTypeNames = doorbellTypes;
const std::span<const EnumName> heapTypeNames = heapTypes;
const std::span<const EnumName> ioLinkTypeNames = ioLinkTypes;
const std::span<const EnumName> profileTypeNames = profileTypes;

// A linear scan where the first match wins; a value of -1 that is not in the table gives "unknown
// (-1)".
std::string lookupEnumName(std::int32_t value, std::span<const EnumName> table) {
  for (const EnumName& entry : table)
    if (entry.value == value) return std::string(entry.name);
  return "unknown (" + std::to_string(value) + ")";
}

std::string lookupUuidName(const HSA_UUID& uuid) {
  UuidBytes bytes;
  // Copying the raw bytes lets the comparison match the table's memory-order layout without
  // reading HSA_UUID's fields one by one.
  std::memcpy(bytes.data(), &uuid, bytes.size());
  for (const BlockName& entry : profileBlockNames)
    if (entry.id == bytes) return std::string(entry.name);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "unknown (";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, but the digits stay in
    // memory order, not in the field-swapped written order that uuidBytes parses.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xf];
  }
  return text + ")";
}

} // namespace topoinfo

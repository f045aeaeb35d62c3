/*
 * Locates descriptor fields for GPU generations 9 to 12: descriptorFieldsOf picks a generation's
 * table of bit offsets and widths by the ISA's major version, and insertField ORs a value into one
 * such field of the encoders' descriptor words.
 */
#include "interop/texture_descriptor_fields.h"

#include "foundation/api_error.h"
#include "foundation/isa_table.h"

namespace quorvane {
namespace {

// clang-format off
//                                        width     height    depth      base array  max mip   base lvl  last lvl   min lod   max lod   format
constexpr DescriptorFieldTable gfx9Fields {9,  {{{64, 14}, {78, 14}, {128, 13}, {160, 13}, {188, 4}, {108, 4}, {112, 4}, {32, 12}, {44, 12}, {0, 0}}},
                                           nullptr};
// Generation 9 above gives FORMAT width 0 and no function, so insertField writes nothing for it;
// generation 12 reuses the generation-11 format function.
constexpr DescriptorFieldTable gfx10Fields{10, {{{62, 14}, {78, 14}, {128, 13}, {144, 13}, {164, 4}, {108, 4}, {112, 4}, {32, 12}, {44, 12}, {52, 9}}},
                                           &gfx10ImageFormat};
constexpr DescriptorFieldTable gfx11Fields{11, {{{62, 14}, {78, 14}, {128, 13}, {144, 13}, {48, 4},  {108, 4}, {112, 4}, {32, 12}, {44, 12}, {52, 8}}},
                                           &gfx11ImageFormat};
constexpr DescriptorFieldTable gfx12Fields{12, {{{62, 16}, {78, 16}, {128, 14}, {144, 13}, {44, 5},  {57, 5},  {111, 5}, {32, 13}, {45, 13}, {49, 8}}},
                                           &gfx11ImageFormat};
// clang-format on

} // namespace

const DescriptorFieldTable& descriptorFieldsOf(const IsaInfo& isa) {
  switch (isa.major) {
  case 9: return gfx9Fields;
  case 10: return gfx10Fields;
  case 11: return gfx11Fields;
  case 12: return gfx12Fields;
  default: throw ApiError(cudaErrorNotSupported, "Textures are not supported on ISA version %u", isa.major);
  }
}

// Example: offset 62, width 14 ORs the value's low 2 bits into the top of words[1], then the
// remaining 12 bits into the bottom of words[2]; the 32-bit cast drops what the next round writes.
void insertField(std::uint32_t* words, const DescriptorField& field, std::uint64_t value) noexcept {
  if (field.width == 0) return;
  // Unmasked high bits would spill into neighbouring fields; width 64 skips the mask because
  // shifting by 64 is undefined.
  if (field.width < 64) value &= (std::uint64_t{1} << field.width) - 1;
  for (std::uint32_t done = 0; done < field.width;) {
    const std::uint32_t bit = field.offset + done;
    const std::uint32_t shift = bit % 32;
    words[bit / 32] |= static_cast<std::uint32_t>(value << shift);
    const std::uint32_t taken = 32 - shift;
    done += taken;
    value >>= taken;
  }
}

} // namespace quorvane

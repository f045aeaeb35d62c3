// AMD's layouts of tiled 2D surfaces. gfx10 to gfx12 read the pattern data
// as AMD's address library stores it: a mode's table of records, a record's
// four rows of bit settings. The table is the one AMD's library picks for a
// single-sample 2D surface, with three additions that the device libraries
// serve as well: gfx11's standard modes take AMD's 3D tables (a 2D surface
// is the first slice of their blocks), and gfx11's z and r modes without a
// table of their own take the shared z/r table of their block size
// (borrowed: gfx11 GPUs have no such modes, and their engines no layout for
// them). The variable-size tables (gfx10 with RB+) have blocks of 16 KiB per
// pipe.
#include "amd_swizzle_layout.h"

#include <llvm/Support/JSON.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

// The pattern data, embedded as it is (SWIZZLE_PATTERNS names the file).
asm(".section .rodata\n.balign 16\n.hidden qvsim_swizzle_patterns\nqvsim_swizzle_patterns:\n"
    ".incbin \"" SWIZZLE_PATTERNS "\"\n.hidden qvsim_swizzle_patterns_end\nqvsim_swizzle_patterns_end:\n.previous");
extern "C" const char qvsim_swizzle_patterns[], qvsim_swizzle_patterns_end[];

namespace qvsim {
namespace {

/// The GB_ADDR_CONFIG fields the layouts depend on: NUM_PIPES (bits 0-2),
/// NUM_PKRS on gfx10 and later (bits 8-10); gfx9's XOR groups take bits 0-2,
/// 15-16 and 8-10.
unsigned field(uint32_t word, unsigned first, unsigned bits) { return (word >> first) & ((1u << bits) - 1); }

/// Block bits of gfx9 to gfx11 modes by AMD's numbering: 256B_{S,D,R},
/// 4KB_{Z,S,D,R}, 64KB_{Z,S,D,R}, VAR_*, 64KB_*_T, 4KB_*_X, 64KB_*_X, and
/// (256 KiB on gfx11) VAR_*_X.
unsigned modeBlockBits(unsigned mode) {
  static const unsigned bits[8] = {8, 12, 16, 18, 16, 12, 16, 18};
  return mode == 0 ? 0 : bits[mode / 4];
}

/// gfx12: 256B_2D, 4KB_2D, 64KB_2D, 256KB_2D, 4KB_3D, 64KB_3D, 256KB_3D.
unsigned gfx12BlockBits(unsigned mode) {
  static const unsigned bits[8] = {0, 8, 12, 16, 18, 12, 16, 18};
  return mode < 8 ? bits[mode] : 0;
}

/// AMD's 3D block of 1 KiB for each element size (log2 of width, height,
/// depth), grown to 2^blockBits bytes a third at a time: width, then
/// depth, then height.
void thickBlockShape(SwizzleLayout& layout) {
  static const unsigned width[5] = {4, 3, 3, 3, 2}, height[5] = {3, 3, 3, 2, 2};
  const unsigned k = layout.blockBits - 10, a = k / 3, r = k % 3;
  layout.widthBits = width[layout.log2ElementSize] + a;
  layout.heightBits = height[layout.log2ElementSize] + a + r / 2;
}

/// AMD's 2D block: the 256-byte micro-block of the element size (log2 of
/// width and height: 16 x 16, 16 x 8, 8 x 8, 8 x 4, 4 x 4 elements), grown
/// by the block's bits past 8, half of them (rounded down) to the width and
/// the rest to the height.
void thinBlockShape(SwizzleLayout& layout) {
  static const unsigned width[5] = {4, 4, 3, 3, 2}, height[5] = {4, 3, 3, 2, 2};
  const unsigned k = layout.blockBits - 8;
  layout.widthBits = width[layout.log2ElementSize] + k / 2;
  layout.heightBits = height[layout.log2ElementSize] + k - k / 2;
}

/// gfx9's in-block order, written per address bit from the element size on:
/// its 256-byte micro-block for modes 1 to 3 and the S, D and R variants
/// (rows: variants 1 to 3; columns: element sizes 1 to 16 bytes), a z-order
/// for the Z modes, then y and x bits in turn, higher bits folded into bits
/// 8 and up in the XOR modes.
SwizzleLayout gfx9Layout(uint32_t gbAddrConfig, unsigned mode, unsigned e) {
  static const char* const microBlock[3][5] = {
      {"x0 x1 x2 x3 y0 y1 y2 y3", "x0 x1 x2 y0 y1 y2 x3", "x0 x1 y0 y1 y2 x2", "x0 y0 y1 x1 x2", "y0 y1 x0 x1"},
      {"x0 x1 x2 y1 y0 y2 x3 y3", "x0 x1 x2 y0 y1 y2 x3", "x0 x1 y0 x2 y1 y2", "x0 y0 x1 x2 y1", "x0 y0 x1 y1"},
      {"y0 y1 y2 x1 x0 x2 x3 y3", "y0 y1 y2 x0 x1 x2 x3", "y0 y1 x0 y2 x1 x2", "y0 x0 y1 x1 x2", nullptr},
  };
  SwizzleLayout layout;
  // Modes 1 to 3 and the S, D and R modes (variants 1 to 3) start from the
  // micro-block, which R modes do not have for 16-byte elements; gfx9 has
  // no variable-size modes (12 to 15, 28 to 31).
  const unsigned variant = mode & 3;
  const bool variableSize = (mode >= 12 && mode < 16) || mode >= 28;
  if (mode == 0 || variableSize || e > 4 || (variant != 0 && !microBlock[variant - 1][e])) return layout;
  const unsigned h = modeBlockBits(mode);
  // Address bits 0 to 39 (XOR modes reach above the block).
  std::vector<SwizzleBit> bits(40);
  unsigned nextX = 0, nextY = 0;
  unsigned position = e;
  auto place = [&](bool isX) {
    bits[position++] = isX ? SwizzleBit{1u << nextX++, 0} : SwizzleBit{0, 1u << nextY++};
  };
  if (variant != 0) {
    for (const char* at = microBlock[variant - 1][e]; *at; at += at[2] ? 3 : 2) {
      const unsigned bit = static_cast<unsigned>(at[1] - '0');
      bits[position++] = at[0] == 'x' ? SwizzleBit{1u << bit, 0} : SwizzleBit{0, 1u << bit};
      (at[0] == 'x' ? nextX : nextY) = std::max(at[0] == 'x' ? nextX : nextY, bit + 1);
    }
  } else {
    while (position < 6) place((position - e) % 2 == 0);
  }
  const unsigned firstXor = 8;
  unsigned top = h;
  unsigned group1 = 0, group2 = 0;
  if (mode >= 20) {
    const unsigned spread = h - firstXor;
    group1 = std::min(spread, field(gbAddrConfig, 0, 3) + field(gbAddrConfig, 15, 2));
    group2 = firstXor + group1 < h ? std::min(spread - group1, field(gbAddrConfig, 8, 3)) : 0;
    top = std::max({h, firstXor + 2 * group1, firstXor + group1 + 2 * group2});
    top = std::min(top, 40u);
  }
  while (position < top) place(position % 2 == 1);
  auto fold = [&](unsigned first, unsigned count) {
    for (unsigned n = 0; n < count; ++n) {
      bits[first + n].x ^= bits[first + 2 * count - 1 - n].x;
      bits[first + n].y ^= bits[first + 2 * count - 1 - n].y;
    }
  };
  fold(firstXor, group1);
  fold(firstXor + group1, group2);
  layout.blockBits = h;
  layout.log2ElementSize = e;
  layout.bits.assign(bits.begin() + e, bits.begin() + h);
  thinBlockShape(layout);
  return layout;
}

/// The pattern data, parsed once.
const llvm::json::Object& patterns() {
  static const llvm::json::Object root = [] {
    llvm::Expected<llvm::json::Value> parsed =
        llvm::json::parse(llvm::StringRef(qvsim_swizzle_patterns, qvsim_swizzle_patterns_end - qvsim_swizzle_patterns));
    if (!parsed) throw std::runtime_error("swizzle patterns: " + llvm::toString(parsed.takeError()));
    return std::move(*parsed->getAsObject());
  }();
  return root;
}

std::string stringAt(const llvm::json::Array* array, unsigned index) {
  if (!array || index >= array->size()) return {};
  std::optional<llvm::StringRef> text = (*array)[index].getAsString();
  return text ? text->str() : std::string();
}

bool listed(const llvm::json::Array* array, unsigned mode) {
  if (array)
    for (const llvm::json::Value& value : *array)
      if (value.getAsInteger() == static_cast<int64_t>(mode)) return true;
  return false;
}

/// The table that serves `mode`, whether its blocks are 3D, and whether it
/// is another mode's.
struct TableChoice {
  std::string name;
  bool thick = false;
  bool borrowed = false;
};

TableChoice tableOf(const llvm::json::Object& data, unsigned gfx, bool rbPlus, unsigned mode) {
  if (gfx >= 12) return {stringAt(data.getArray("modeTables"), mode), mode >= 5};
  if (gfx == 10) {
    const llvm::json::Object* sets = data.getObject("modeTables");
    return {stringAt(sets->getArray(rbPlus ? "patternSetTrue" : "patternSetFalse"), mode)};
  }
  if (const llvm::json::Object* thick = data.getObject("standardModeTables3d"))
    if (std::optional<llvm::StringRef> name = thick->getString(std::to_string(mode))) return {name->str(), true};
  std::string name = stringAt(data.getArray("modeTables"), mode);
  if (!name.empty()) return {name};
  const unsigned variant = mode & 3;
  if ((variant == 0 || variant == 3) && mode >= 4 && mode < 24 && (mode < 12 || mode >= 16))
    return {modeBlockBits(mode) == 16 ? "GFX11_SW_64K_ZR_X_1xaa_PATINFO" : "GFX11_SW_256K_ZR_X_1xaa_PATINFO", false,
            true};
  return {};
}

/// A table of AMD's variable-size (VAR) modes, whose block size the GPU's
/// pipes set.
bool variableSize(const TableChoice& table) { return table.name.find("_VAR_") != std::string::npos; }

SwizzleLayout patternLayout(const SwizzleTarget& target, unsigned mode, unsigned e) {
  SwizzleLayout layout;
  const unsigned gfx = target.gfxMajor >= 12 ? 12 : target.gfxMajor;
  const llvm::json::Object& data = *patterns().getObject("gfx" + std::to_string(gfx));
  const bool rbPlus = gfx > 10 || target.gfxMinor >= 3;
  const TableChoice table = tableOf(data, gfx, rbPlus, mode);
  const llvm::json::Array* records = table.name.empty() ? nullptr : data.getObject("patInfo")->getArray(table.name);
  if (!records || e > 4) return layout;
  unsigned index = e;
  // XOR modes take the record of the GPU's pipes and (with RB+) packers.
  if (gfx < 12 && (mode >= 20 || listed(data.getArray("xorModes"), mode))) {
    const unsigned pipes = field(target.gbAddrConfig, 0, 3), packers = field(target.gbAddrConfig, 8, 3);
    index += 5 * pipes + (rbPlus && packers >= 2 ? 5 * (2 * packers - 2) : 0);
  }
  if (index >= records->size()) return layout;
  const llvm::json::Array& record = *(*records)[index].getAsArray();
  const unsigned first = gfx == 12 ? 0 : 1;  // gfx10 and gfx11 records start with an item count
  static const char* const rowNames[4] = {"row01", "row2", "row3", "row4"};
  std::vector<SwizzleBit> settings;
  // Address bits up to here have a setting other than a constant 0.
  unsigned settingsEnd = 0;
  for (unsigned r = 0; r < 4; ++r) {
    const auto row = static_cast<std::size_t>(*record[first + r].getAsInteger());
    for (const llvm::json::Value& setting : *(*data.getObject("rows")->getArray(rowNames[r]))[row].getAsArray()) {
      const llvm::json::Array& masks = *setting.getAsArray();
      settings.push_back({static_cast<uint32_t>(*masks[0].getAsInteger()),
                          static_cast<uint32_t>(*masks[1].getAsInteger())});
      for (const llvm::json::Value& mask : masks)
        if (*mask.getAsInteger() != 0) settingsEnd = static_cast<unsigned>(settings.size());
    }
  }
  if (variableSize(table)) {
    // The block of a variable-size table is 16 KiB per pipe. A record that
    // places bits past it (one made for more pipes than the GPU reports),
    // or a block wider than a record's bits, gives no layout.
    layout.blockBits = 14 + field(target.gbAddrConfig, 0, 3);
    if (layout.blockBits > settings.size() || settingsEnd > layout.blockBits) return SwizzleLayout{};
  } else {
    layout.blockBits = gfx == 12 ? gfx12BlockBits(mode) : modeBlockBits(mode);
  }
  layout.log2ElementSize = e;
  layout.thick = table.thick;
  layout.borrowed = table.borrowed;
  layout.bits.assign(settings.begin() + e, settings.begin() + layout.blockBits);
  if (table.thick)
    thickBlockShape(layout);
  else
    thinBlockShape(layout);
  return layout;
}

}  // namespace

uint32_t SwizzleLayout::offset(uint64_t x, uint64_t y) const {
  uint32_t result = 0;
  for (unsigned i = 0; i < bits.size(); ++i)
    result |= static_cast<uint32_t>(__builtin_parityll((x & bits[i].x) ^ (y & bits[i].y))) << (log2ElementSize + i);
  return result;
}

uint64_t SwizzleLayout::blocksPerRow(uint64_t width) const {
  return (width + (uint64_t{1} << widthBits) - 1) >> widthBits;
}

uint64_t SwizzleLayout::address(uint64_t x, uint64_t y, uint64_t perRow) const {
  const uint64_t block = (y >> heightBits) * perRow + (x >> widthBits);
  return (block << blockBits) + offset(x, y);
}

uint64_t SwizzleLayout::surfaceBytes(uint64_t width, uint64_t height) const {
  const uint64_t blockRows = (height + (uint64_t{1} << heightBits) - 1) >> heightBits;
  return blocksPerRow(width) * blockRows << blockBits;
}

SwizzleLayout amdSwizzleLayout(const SwizzleTarget& target, unsigned mode, unsigned log2ElementSize) {
  if (target.gfxMajor < 9 || mode >= 32) return {};
  if (target.gfxMajor == 9) return gfx9Layout(target.gbAddrConfig, mode, log2ElementSize);
  return patternLayout(target, mode, log2ElementSize);
}

}  // namespace qvsim

// Where AMD's swizzle patterns put an element, read straight from the pattern
// data (devlib/swizzle/patterns.json) with the device libraries' lookup of a
// mode's record written out here, not through their builders: the reference
// the equations, the tiled copies and the mapped GL images are checked
// against. gfx10, gfx11 and gfx12 only; gfx9 layouts are not table-driven.
#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <llvm/Support/JSON.h>

namespace quorvane::test {

/// One address bit: the element coordinate bits whose parity it is.
struct ReferenceBit {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

/// A mode's layout for one element size and tile configuration.
struct ReferenceLayout {
  /// log2 of the block's bytes; 0: the mode has no layout.
  unsigned blockBits = 0;
  unsigned log2ElementSize = 0;
  /// Address bits log2ElementSize to blockBits - 1 (the lower ones are the
  /// bytes inside an element).
  std::vector<ReferenceBit> bits;

  /// A 2D layout fills its block, 2^s elements wide and 2^t rows high with
  /// s = ceil(l / 2) and t = l - s of its l element bits. A 3D layout has
  /// empty bits for its slices; one slice covers the column and row bits it
  /// names (gfx12's 3D layouts fold no higher bits in).
  unsigned widthBits() const {
    if (!hasSliceBits()) return (static_cast<unsigned>(bits.size()) + 1) / 2;
    std::uint32_t columns = 0;
    for (const ReferenceBit& bit : bits) columns |= bit.x;
    return static_cast<unsigned>(std::bit_width(columns));
  }
  unsigned heightBits() const {
    if (!hasSliceBits()) return static_cast<unsigned>(bits.size()) - widthBits();
    std::uint32_t rows = 0;
    for (const ReferenceBit& bit : bits) rows |= bit.y;
    return static_cast<unsigned>(std::bit_width(rows));
  }
  bool hasSliceBits() const {
    for (const ReferenceBit& bit : bits)
      if (bit.x == 0 && bit.y == 0) return true;
    return false;
  }

  /// The byte offset of element (x, y) inside its block.
  std::uint32_t offset(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t result = 0;
    for (unsigned i = 0; i < bits.size(); ++i)
      result |= static_cast<std::uint32_t>(__builtin_parity((x & bits[i].x) ^ (y & bits[i].y)))
                << (log2ElementSize + i);
    return result;
  }
};

/// The pattern file, read once.
class AmdPatterns {
public:
  static const AmdPatterns& get() {
    static const AmdPatterns patterns(QUORVANE_TEST_SWIZZLE_PATTERNS);
    return patterns;
  }

  /// The layout as the lookup picks it: gfx10 and gfx11 by mode, with the
  /// tile configuration in the record index of modes 20 and up; gfx12 by
  /// mode through AMD's own 2D and 3D tables.
  ReferenceLayout layout(unsigned gfx, unsigned mode, unsigned log2ElementSize, unsigned tileConfig0,
                         unsigned tileConfig1, bool patternSet) const {
    ReferenceLayout layout;
    layout.log2ElementSize = log2ElementSize;
    const std::string generation = "gfx" + std::to_string(gfx >= 12 ? 12 : gfx);
    const llvm::json::Object& data = *root_.getObject(generation);
    const std::string table = tableOf(gfx, mode, patternSet, data);
    if (table.empty()) return layout;
    unsigned index = log2ElementSize;
    if (gfx < 12 && mode >= 20) index += 5 * tileConfig0 + (tileConfig1 >= 2 ? 10 * tileConfig1 - 10 : 0);
    const llvm::json::Array& records = *data.getObject("patInfo")->getArray(table);
    if (index >= records.size()) return layout;
    const llvm::json::Array& record = *records[index].getAsArray();
    // gfx10 and gfx11 records start with an item count.
    const unsigned first = gfx >= 12 ? 0 : 1;
    const char* rowNames[] = {"row01", "row2", "row3", "row4"};
    std::vector<ReferenceBit> all;
    for (unsigned r = 0; r < 4; ++r) {
      const auto row = static_cast<std::size_t>(*record[first + r].getAsInteger());
      const llvm::json::Array& settings = *(*data.getObject("rows")->getArray(rowNames[r]))[row].getAsArray();
      for (const llvm::json::Value& setting : settings) {
        const llvm::json::Array& masks = *setting.getAsArray();
        // z (slices) and s (samples) are 0 on a single-sample 2D surface.
        all.push_back({static_cast<std::uint32_t>(*masks[0].getAsInteger()),
                       static_cast<std::uint32_t>(*masks[1].getAsInteger())});
      }
    }
    layout.blockBits = blockBits(gfx, mode);
    layout.bits.assign(all.begin() + log2ElementSize, all.begin() + layout.blockBits);
    return layout;
  }

private:
  explicit AmdPatterns(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    llvm::Expected<llvm::json::Value> parsed = llvm::json::parse(text.str());
    if (!parsed)
      throw std::runtime_error(std::string("cannot read ") + path + ": " + llvm::toString(parsed.takeError()));
    root_ = std::move(*parsed->getAsObject());
  }

  static unsigned blockBits(unsigned gfx, unsigned mode) {
    static const unsigned gfx12[] = {8, 12, 16, 18, 12, 16, 18};
    if (gfx >= 12) return gfx12[mode - 1];
    if (mode >= 28) return 18;
    if ((mode >= 8 && mode < 12) || (mode >= 16 && mode < 20) || (mode >= 24 && mode < 28)) return 16;
    return mode >= 4 ? 12 : 8;
  }

  /// The table of a mode; empty: none.
  static std::string tableOf(unsigned gfx, unsigned mode, bool patternSet, const llvm::json::Object& data) {
    if (gfx >= 12) {
      if (mode < 1 || mode > 7) return {};
      return data.getArray("modeTables")->operator[](mode).getAsString()->str();
    }
    // Both gfx10 pattern sets have these modes' tables.
    static const std::map<unsigned, std::string> gfx10 = {
        {1, "256_S"},   {2, "256_D"},   {5, "4K_S"},          {6, "4K_D"},     {9, "64K_S"},    {10, "64K_D"},
        {21, "4K_S_X"}, {22, "4K_D_X"}, {24, "64K_Z_X_1xaa"}, {25, "64K_S_X"}, {26, "64K_D_X"}, {27, "64K_R_X_1xaa"}};
    // gfx11's own tables, its 3D tables for the standard modes, and the z/r
    // tables shared by the modes of variant 0 or 3 (64 KiB ones for h = 16).
    static const std::map<unsigned, std::string> gfx11 = {
        {2, "256_D"},           {5, "4K_S3"},           {6, "4K_D"},           {9, "64K_S3"},
        {10, "64K_D"},          {17, "64K_S3_T"},       {18, "64K_D_T"},       {21, "4K_S3_X"},
        {22, "4K_D_X"},         {25, "64K_S3_X"},       {26, "64K_D_X"},       {29, "256K_S3_X"},
        {30, "256K_D_X"},       {8, "64K_ZR_X_1xaa"},   {11, "64K_ZR_X_1xaa"}, {16, "64K_ZR_X_1xaa"},
        {19, "64K_ZR_X_1xaa"},  {24, "64K_ZR_X_1xaa"},  {27, "64K_ZR_X_1xaa"}, {4, "256K_ZR_X_1xaa"},
        {7, "256K_ZR_X_1xaa"},  {20, "256K_ZR_X_1xaa"}, {23, "256K_ZR_X_1xaa"}, {28, "256K_ZR_X_1xaa"},
        {31, "256K_ZR_X_1xaa"}};
    const auto& lookup = gfx == 10 ? gfx10 : gfx11;
    auto found = lookup.find(mode);
    if (found == lookup.end()) return {};
    const std::string rbPlus = gfx == 10 && patternSet ? "_RBPLUS" : "";
    return "GFX" + std::to_string(gfx) + "_SW_" + found->second + rbPlus + "_PATINFO";
  }

  llvm::json::Object root_;
};

} // namespace quorvane::test

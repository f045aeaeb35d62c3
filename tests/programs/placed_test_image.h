// A relocatable AMDGPU code object placed in host memory the way the
// runtime's linker places one on a device, for the twin test runtime: every
// allocated section in its own block, symbols at their sections' addresses,
// the absolute and PC-relative relocations of data sections applied (twins
// never run the code). Names the object leaves undefined must not be
// reached by a relocation of its data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::test {

class PlacedTestImage {
 public:
  /// Throws std::runtime_error on an image it cannot place.
  PlacedTestImage(const unsigned char* bytes, std::uint64_t size);

  /// Address of a defined symbol and its size; address 0 when undefined.
  struct Symbol {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
  };
  Symbol symbol(std::string_view name) const;

 private:
  struct Block {
    void operator()(unsigned char* memory) const;
  };
  std::map<unsigned, std::unique_ptr<unsigned char[], Block>> sections_;
  std::map<std::string, Symbol, std::less<>> symbols_;
};

} // namespace quorvane::test

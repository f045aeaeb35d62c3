// The node kinds' texts for the DOT printer.
#include <sstream>

#include "code/host_symbol_registry.h"
#include "code/host_symbol_registries.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

namespace {

/// As a standard stream writes a `const void*`.
std::string pointerText(const void* pointer) {
  std::ostringstream text;
  text << pointer;
  return text.str();
}

std::string pointerText(std::uint64_t address) { return pointerText(reinterpret_cast<const void*>(address)); }

/// x alone when y and z are 1, else the escaped triple.
std::string dimensionText(const Dim3& d) {
  if (d[1] == 1 && d[2] == 1) return std::to_string(d[0]);
  return "\\{" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," + std::to_string(d[2]) + "\\}";
}

constexpr std::uint32_t fillDetails = 0x10;
constexpr std::uint32_t hostDetails = 0x20;
constexpr std::uint32_t eventDetails = 0x40;
constexpr std::uint32_t handleDetails = 0x400;

} // namespace

std::string KernelNode::dotDetails(std::uint32_t flags) const {
  if (!(flags & handleDetails)) return {};
  return "func handle | " + pointerText(func);
}

std::string KernelNode::dotName(bool verbose) const {
  std::string name = kernelRegistry().lookupHostStub(func)->name;
  if (!verbose) return name;
  return name + "\\<\\<\\<" + dimensionText(grid) + "," + dimensionText(block) + "," +
         std::to_string(sharedMemBytes) + "\\>\\>\\>";
}

std::string FillNode::dotDetails(std::uint32_t flags) const {
  if (!(flags & fillDetails)) return {};
  return "{ dptr | pitch | value | elementSize | width | height } | {" + pointerText(dst) + "|" +
         std::to_string(pitch) + "|" + std::to_string(value) + "|" + std::to_string(elementSize) + "|" +
         std::to_string(width) + "|" + std::to_string(height) + "}";
}

// The names row opens its own brace, as the fill's does, so the record
// label stays balanced.
std::string HostFunctionNode::dotDetails(std::uint32_t flags) const {
  if (!(flags & hostDetails)) return {};
  return std::string("{ fn | userData } | {") + (fn ? "1" : "0") + "|" + pointerText(userData) + "}";
}

std::string EventNode::dotDetails(std::uint32_t flags) const {
  if (!(flags & eventDetails)) return {};
  return "event | " + pointerText(static_cast<const void*>(event));
}

std::string MemAllocNode::dotDetails(std::uint32_t) const { return "ptr | " + pointerText(params.dptr); }

std::string MemFreeNode::dotDetails(std::uint32_t) const { return "ptr | " + pointerText(dptr); }

} // namespace quorvane::Template

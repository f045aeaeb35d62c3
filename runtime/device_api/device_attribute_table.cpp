/*
 * Maps each device attribute id to the way its value is produced. A compile-time table sends every
 * id from 1 to lastDeviceAttribute to one Answer, and evaluate turns that Answer into a number: a
 * constant, a field of the device's query sources or a derived value. Building the table in a
 * consteval function makes a missing, repeated or out-of-range id a build failure.
 * Device::getAttribute checks for refusal before gathering sources, and deviceAttributeValue
 * checks again for callers that bring their own sources.
 */
#include "device_api/device_attribute_table.h"

#include <array>
#include <initializer_list>

#include "foundation/api_error.h"
#include "context/device.h"

namespace quorvane {
namespace {

// Each value is one way of computing an attribute. Refused is the zero value, so a
// value-initialized table entry refuses.
enum class Answer : std::uint8_t {
  Refused,
  Zero,
  One,
  Two,
  Alignment256,
  Int32Max,
  WarpSize32,
  MaxThreadsPerBlock,
  BlockDimX,
  BlockDimY,
  BlockDimZ,
  GridDimY,
  GridDimZ,
  SharedMemoryPerBlock,
  ConstantMemory,
  RegistersPerBlock,
  ClockRate,
  MultiprocessorCount,
  TextureWidth,
  TextureHeight,
  TextureDepth,
  TextureLayers,
  CubemapWidth,
  CubemapLayers,
  Texture1DLinearWidth,
  LinearPitch,
  PciBus,
  PciDeviceFunction,
  MemoryClockRate,
  MemoryBusWidth,
  ThreadsPerMultiprocessor,
  PciDomain,
  ComputeCapabilityMajor,
  ComputeCapabilityMinor,
  SharedMemoryPerMultiprocessor,
  RegistersPerMultiprocessor,
  BlocksPerMultiprocessor,
  NumaNode,
  PciDeviceAndVendor,
  PciSubsystem,
};

// One Answer shared by several ids, so ids computed the same way are listed together.
struct Row {
  Answer answer;
  std::initializer_list<int> ids;
};

// clang-format off
constexpr Row attributeRows[] = {
    {Answer::MaxThreadsPerBlock, {1}},
    {Answer::BlockDimX, {2}},
    {Answer::BlockDimY, {3}},
    {Answer::BlockDimZ, {4}},
    // Grid x and the pitch limit are the largest signed 32-bit value.
    {Answer::Int32Max, {5, 11}},
    {Answer::GridDimY, {6}},
    {Answer::GridDimZ, {7}},
    {Answer::SharedMemoryPerBlock, {8, 97}},
    {Answer::ConstantMemory, {9}},
    // CUDA code assumes 32-wide warps; 64-wide wavefronts run two per warp id.
    {Answer::WarpSize32, {10}},
    {Answer::RegistersPerBlock, {12}},
    {Answer::ClockRate, {13}},
    {Answer::Alignment256, {14, 30, 51}},
    {Answer::MultiprocessorCount, {16}},
    {Answer::TextureWidth, {21, 22, 24, 27, 42, 45, 47, 55, 56, 58, 61, 63, 70, 73, 77}},
    {Answer::TextureHeight, {23, 25, 28, 46, 48, 57, 59, 64, 71, 74}},
    {Answer::TextureDepth, {26, 49, 60}},
    {Answer::TextureLayers, {29, 43, 62, 65}},
    {Answer::CubemapWidth, {52, 53, 66, 67}},
    {Answer::CubemapLayers, {54, 68}},
    {Answer::Texture1DLinearWidth, {69}},
    {Answer::LinearPitch, {72}},
    {Answer::PciBus, {33}},
    {Answer::PciDeviceFunction, {34}},
    {Answer::MemoryClockRate, {36}},
    {Answer::MemoryBusWidth, {37}},
    {Answer::ThreadsPerMultiprocessor, {39}},
    {Answer::Two, {40, 87}},
    {Answer::PciDomain, {50}},
    {Answer::ComputeCapabilityMajor, {75}},
    {Answer::ComputeCapabilityMinor, {76}},
    {Answer::SharedMemoryPerMultiprocessor, {81}},
    {Answer::RegistersPerMultiprocessor, {82}},
    {Answer::BlocksPerMultiprocessor, {106}},
    {Answer::NumaNode, {131}},
    {Answer::PciDeviceAndVendor, {139}},
    {Answer::PciSubsystem, {140}},
    {Answer::One, {15, 19, 31, 41, 79, 80, 83, 89, 91, 95, 99, 101, 113, 115, 125, 126, 130, 143}},
    {Answer::Zero, {17, 18, 20, 32, 35, 78, 84, 85, 88, 90, 96, 98, 100, 108, 109, 111, 112, 114,
                    116, 117, 118, 119, 120, 121, 133, 135, 138, 142, 144, 147}},
    {Answer::Refused, {38, 44, 86, 92, 93, 94, 102, 103, 104, 105, 107, 110, 122, 123, 124, 127,
                       128, 129, 132, 134, 136, 137, 141, 145, 146}},
};
// clang-format on

using AnswerTable = std::array<Answer, lastDeviceAttribute + 1>;

/// Index 0 stays refused; every other id must be named exactly once.
consteval AnswerTable buildAnswerTable() {
  // Value-initialized, so every entry starts as Refused, and index 0 stays that way because no row
  // may name it.
  AnswerTable table{};
  std::array<int, lastDeviceAttribute + 1> seen{};
  for (const Row& row : attributeRows)
    for (int id : row.ids) {
      // Reaching a throw during constant evaluation makes the build fail, so these checks cost
      // nothing at run time.
      if (id < 1 || id > lastDeviceAttribute) throw "attribute id outside the table";
      // seen counts how often each id is listed: the post-increment reads 0 the first time and
      // non-zero on a repeat.
      if (seen[id]++) throw "attribute id listed twice";
      table[id] = row.answer;
    }
  // Every id up to the last must appear in some row, Refused included, so a new attribute cannot
  // be left out unnoticed.
  for (int id = 1; id <= lastDeviceAttribute; ++id)
    if (!seen[id]) throw "attribute id missing from the table";
  return table;
}

constexpr AnswerTable answerTable = buildAnswerTable();

std::uint32_t evaluate(Answer answer, const DeviceQuerySources& s) {
  namespace d = derived;
  switch (answer) {
  case Answer::Refused: break;
  case Answer::Zero: return 0;
  case Answer::One: return 1;
  case Answer::Two: return 2;
  case Answer::Alignment256: return 256;
  case Answer::Int32Max: return 2147483647u;
  case Answer::WarpSize32: return 32;
  case Answer::MaxThreadsPerBlock: return s.workgroupMaxSize;
  case Answer::BlockDimX: return s.workgroupMaxDim[0];
  case Answer::BlockDimY: return s.workgroupMaxDim[1];
  case Answer::BlockDimZ: return s.workgroupMaxDim[2];
  case Answer::GridDimY: return d::gridDimY(s);
  case Answer::GridDimZ: return d::gridDimZ(s);
  case Answer::SharedMemoryPerBlock: return s.groupSegmentSize;
  case Answer::ConstantMemory: return d::constantMemory(s);
  case Answer::RegistersPerBlock: return s.vectorRegistersPerSimd;
  // The sources hold megahertz and the attribute wants kilohertz: 1800 MHz gives 1800000.
  case Answer::ClockRate: return s.maxClockMhz * 1000u;
  case Answer::MultiprocessorCount: return d::multiprocessorCount(s);
  case Answer::TextureWidth: return s.maxTextureWidth;
  case Answer::TextureHeight: return s.maxTextureHeight;
  case Answer::TextureDepth: return s.maxTextureDepth;
  case Answer::TextureLayers: return s.maxTextureLayers;
  case Answer::CubemapWidth: return d::cubemapWidth(s);
  case Answer::CubemapLayers: return d::cubemapLayers(s);
  // The product of the largest texture width and height: 16384 by 16384 gives 268435456.
  case Answer::Texture1DLinearWidth: return s.maxTextureWidth * s.maxTextureHeight;
  case Answer::LinearPitch: return s.maxLinearPitch;
  case Answer::PciBus: return d::pciBus(s);
  case Answer::PciDeviceFunction: return d::pciDeviceFunction(s);
  case Answer::MemoryClockRate: return s.memoryClockMhz * 1000u;
  case Answer::MemoryBusWidth: return s.memoryBusWidth;
  case Answer::ThreadsPerMultiprocessor: return d::threadsPerMultiprocessor(s);
  case Answer::PciDomain: return s.pciDomain;
  // The capability is one number with the minor in the last decimal digit: 86 gives 8 and 6.
  case Answer::ComputeCapabilityMajor: return s.computeCapability / 10;
  case Answer::ComputeCapabilityMinor: return s.computeCapability % 10;
  case Answer::SharedMemoryPerMultiprocessor: return d::sharedMemoryPerMultiprocessor(s);
  case Answer::RegistersPerMultiprocessor: return d::registersPerMultiprocessor(s);
  case Answer::BlocksPerMultiprocessor: return d::blocksPerMultiprocessor(s);
  case Answer::NumaNode: return s.kmtNode;
  // As the PCI configuration space holds them: the vendor in the low half.
  case Answer::PciDeviceAndVendor:
    // Device 0x1234 from vendor 0xabcd gives 0x1234abcd.
    return static_cast<std::uint32_t>(s.deviceId) << 16 | s.vendorId;
  case Answer::PciSubsystem:
    return static_cast<std::uint32_t>(s.subsystemDeviceId) << 16 | s.subsystemVendorId;
  }
  // Reached only by Refused or a value outside the enumeration, since every other case returns.
  return 0;
}

Answer answerFor(int attribute) {
  // Ids outside the table are refused rather than read out of bounds; id 0 is refused by the table
  // itself.
  if (attribute < 1 || attribute > lastDeviceAttribute) return Answer::Refused;
  return answerTable[attribute];
}

} // namespace

// For callers that already hold their sources; this refusal check is the only one they get.
std::uint32_t deviceAttributeValue(const DeviceQuerySources& sources, int attribute) {
  Answer answer = answerFor(attribute);
  if (answer == Answer::Refused)
    throw ApiError(cudaErrorNotSupported, "Unsupported attribute: %i", attribute);
  return evaluate(answer, sources);
}

// Refusal is checked before the sources are gathered, so an unsupported attribute throws without
// querying the device. The attribute also tells gatherQuerySources whether to gather the compute
// capability.
std::uint32_t Device::getAttribute(int attribute) const {
  if (answerFor(attribute) == Answer::Refused)
    throw ApiError(cudaErrorNotSupported, "Unsupported attribute: %i", attribute);
  return deviceAttributeValue(gatherQuerySources(*this, attributeNeedsComputeCapability(attribute)),
                              attribute);
}

} // namespace quorvane

// Attribute, property and info-record answers as pure functions of a
// device's recorded values, on made-up devices that no platform needs to
// provide (odd limits, long names, zero divisors).
#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "context/device_info_record.h"
#include "device_api/device_attribute_table.h"
#include "device_api/device_properties.h"

namespace {

using quorvane::DeviceQuerySources;

/// A 64-wide gfx9-like device: W = H = 16384, D = L = 8192, R = 16384, C = 1.
DeviceQuerySources sampleDevice() {
  // Every field below is a chosen value that the tests work from by hand. Changing one changes
  // expected numbers in several tests, including the raw words of the info record.
  DeviceQuerySources s;
  s.workgroupMaxSize = 1024;
  s.workgroupMaxDim[0] = s.workgroupMaxDim[1] = s.workgroupMaxDim[2] = 1024;
  // Every grid extent is the full 32-bit range. The grid x answer therefore shows the cap at
  // 2147483647, while grid y and z show 0xffffffff / 1024 = 4194303 blocks.
  s.gridMaxDim[0] = s.gridMaxDim[1] = s.gridMaxDim[2] = 0xffffffffu;
  s.groupSegmentSize = 65536;
  s.globalMemorySize = 16ull << 30;
  s.computeUnitCount = 60;
  s.maxClockMhz = 1700;
  s.memoryClockMhz = 1600;
  s.memoryBusWidth = 4096;
  s.maxWavesPerComputeUnit = 40;
  s.simdsPerComputeUnit = 4;
  s.wavefrontSize = 64;
  // Packs bus << 8 | device << 3 | function, here 768 + 8 + 0 = 776. The PCI device id answer 8 is
  // device 1 times 8 plus function 0.
  s.pciLocation = 3 << 8 | 1 << 3 | 0; // bus 3, device 1, function 0
  s.pciDomain = 2;
  s.vendorId = 0x1002;
  s.deviceId = 0x740f;
  s.subsystemVendorId = 0x1043;
  s.subsystemDeviceId = 0x0c34;
  s.kmtNode = 5;
  // 258 is 0x0102. The property fill writes it little-endian into uuid bytes 8 and 9 as 2 then 1.
  s.uniqueId = 258;
  s.vectorRegistersPerSimd = 16384;
  s.computeUnitsPerMultiprocessor = 1;
  s.maxTextureWidth = s.maxTextureHeight = 16384;
  s.maxTextureDepth = s.maxTextureLayers = 8192;
  s.maxLinearPitch = 65535;
  // Two digits split by ten into major 8 and minor 6.
  s.computeCapability = 86;
  return s;
}

// One expected answer. The name labels the expectation when it fails.
struct AttributeCase {
  const char* name;
  int attribute;
  std::uint32_t expected;
};

TEST(DeviceAttributeAnswers, DerivedValues) {
  // Each expected value is worked from sampleDevice, for example 1 * 40 * 64 = 2560 threads per
  // multiprocessor, 16384 * 16384 = 268435456 for the linear 1D width, 8192 layers cut to whole
  // groups of six as 1365 * 6 = 8190, 16384 * 4 = 65536 registers per multiprocessor, and (0x740f
  // << 16) | 0x1002 for the GPU PCI id.
  const AttributeCase cases[] = {
      {"warp size is 32 on a 64-wide device", 10, 32},
      {"threads per multiprocessor use the real wavefront size", 39, 1 * 40 * 64},
      {"max grid x", 5, 2147483647},
      {"max pitch", 11, 2147483647},
      {"grid y is the grid extent in blocks", 6, 0xffffffffu / 1024},
      {"constant memory is capped at 2^31 - 1", 9, 2147483647},
      {"clock rate in kHz", 13, 1700000},
      {"multiprocessor count", 16, 60},
      {"texture 1D linear width is W x H", 69, 268435456},
      {"cubemap width is the smaller of W and H", 52, 16384},
      {"cubemap layers are whole groups of six", 54, 8190},
      {"surface cubemap layered layers", 68, 8190},
      {"texture 2D linear pitch", 72, 65535},
      {"texture 3D depth", 26, 8192},
      {"PCI bus", 33, 3},
      {"PCI device id is device x 8 + function", 34, 8},
      {"PCI domain", 50, 2},
      {"memory clock rate in kHz", 36, 1600000},
      {"compute capability major", 75, 8},
      {"compute capability minor", 76, 6},
      {"shared memory per multiprocessor", 81, 65536},
      {"registers per multiprocessor", 82, 16384 * 4},
      {"blocks per multiprocessor", 106, 40},
      {"NUMA id is the HSAKMT node", 131, 5},
      {"GPU PCI device id: device id high, vendor low", 139, 0x740f1002},
      {"GPU PCI subsystem id", 140, 0x0c341043},
      {"shared memory opt-in", 97, 65536},
      {"host NUMA multi-node IPC", 143, 1},
      {"D3D12 CIG", 135, 0},
  };
  // The device is built once and queried per row. A wrong answer in one row does not stop the
  // remaining rows from being checked.
  DeviceQuerySources device = sampleDevice();
  for (const AttributeCase& c : cases)
    EXPECT_EQ(quorvane::deviceAttributeValue(device, c.attribute), c.expected) << c.name;
}

TEST(DeviceAttributeAnswers, LongComputeCapabilitySplitsByTen) {
  DeviceQuerySources device = sampleDevice();
  // The value splits as quotient and remainder by ten, so 900100 gives major 90010 and minor 0.
  device.computeCapability = 900100; // gfx90a without a map entry
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 75), 90010u);
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 76), 0u);
}

TEST(DeviceAttributeAnswers, RefusedIds) {
  // Each id here must throw. The list covers ids below the range (0, -1), above it (148, 1000) and
  // ids lying between the answered ones.
  const int refused[] = {0,   -1,  148, 1000, 38,  44,  86,  92,  93,  94,  102, 103, 104, 105,
                         107, 110, 122, 123,  124, 127, 128, 129, 132, 134, 136, 137, 141, 145, 146};
  DeviceQuerySources device = sampleDevice();
  for (int attribute : refused) {
    try {
      quorvane::deviceAttributeValue(device, attribute);
      // Reached only when no exception came out. An exception of any other type escapes the catch
      // and fails the test.
      ADD_FAILURE() << "attribute " << attribute << " answered";
    } catch (const veldo::ErrorCodeException<cudaError>& error) {
      EXPECT_EQ(error.code, cudaErrorNotSupported) << attribute;
      // The message carries the decimal id, so -1 reads "Unsupported attribute: -1".
      EXPECT_EQ(std::string(error.what()), "Unsupported attribute: " + std::to_string(attribute));
    }
  }
}

// A platform that reports a zero block extent or zero compute units per
// multiprocessor must not bring the process down with a division by zero.
TEST(DeviceAttributeAnswers, ZeroDivisorsAnswerZero) {
  DeviceQuerySources device = sampleDevice();
  // Grid y and z are answered in blocks of these extents, and the multiprocessor count in groups
  // of compute units. With the divisors at zero, each of these answers must come back zero.
  device.workgroupMaxDim[1] = device.workgroupMaxDim[2] = 0;
  device.computeUnitsPerMultiprocessor = 0;
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 6), 0u);
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 7), 0u);
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 16), 0u);
  // The property fill takes the same divisors and must agree with the attribute answers at zero.
  cudaDeviceProp prop;
  quorvane::fillDeviceProperties(device, "zero", prop);
  EXPECT_EQ(prop.maxGridSize[1], 0);
  EXPECT_EQ(prop.multiProcessorCount, 0);
}

TEST(DeviceProperties, FieldsFromSources) {
  cudaDeviceProp prop;
  // Filling with 0xab first means any field the fill left alone would show that pattern. The zero
  // checks below, the reserved words included, therefore prove that the fill writes them.
  std::memset(&prop, 0xab, sizeof prop);
  quorvane::fillDeviceProperties(sampleDevice(), "Sample GPU", prop);
  EXPECT_STREQ(prop.name, "Sample GPU");
  // The last byte of the name buffer must be the terminator even for a short name.
  EXPECT_EQ(prop.name[sizeof prop.name - 1], 0);
  const unsigned char uuid[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(prop.uuid.bytes, uuid, 16), 0) << "unique id 258, little-endian";
  EXPECT_EQ(prop.totalGlobalMem, 16ull << 30);
  EXPECT_EQ(prop.memPitch, 0u) << "attribute 11 answers 2^31 - 1, the record 0";
  EXPECT_EQ(prop.l2CacheSize, 0) << "attribute 38 is refused, the record says 0";
  EXPECT_EQ(prop.regsPerBlock, 16384);
  EXPECT_EQ(prop.warpSize, 32);
  EXPECT_EQ(prop.maxTexture1DLinear, 268435456);
  EXPECT_EQ(prop.maxTextureCubemapLayered[0], 16384);
  EXPECT_EQ(prop.maxTextureCubemapLayered[1], 8190);
  EXPECT_EQ(prop.maxTexture2DLinear[2], 65535);
  EXPECT_EQ(prop.maxSurface2DLayered[2], 8192);
  EXPECT_EQ(prop.major, 8);
  EXPECT_EQ(prop.minor, 6);
  EXPECT_EQ(prop.pciDeviceID, 8);
  EXPECT_EQ(prop.maxThreadsPerMultiProcessor, 40 * 64);
  EXPECT_EQ(prop.sharedMemPerMultiprocessor, 65536u);
  EXPECT_EQ(prop.textureAlignment, 256u);
  EXPECT_EQ(prop.ipcEventSupported, 1);
  EXPECT_EQ(prop.asyncEngineCount, 2);
  EXPECT_EQ(prop.computeMode, 0);
  for (int word : prop.reserved) EXPECT_EQ(word, 0);
}

TEST(DeviceProperties, LongNameIsCutTo255Bytes) {
  // 300 bytes exceed the 256-byte name buffer. The fill keeps the first 255 and terminates the
  // string.
  std::string name(300, 'n');
  cudaDeviceProp prop;
  quorvane::fillDeviceProperties(sampleDevice(), name, prop);
  EXPECT_EQ(std::string(prop.name), name.substr(0, 255));
}

// A product of 2 GiB or more is not a negative number widened to 64 bits.
TEST(DeviceProperties, SharedMemoryPerMultiprocessorWidensUnsigned) {
  DeviceQuerySources device = sampleDevice();
  // 2 * 0x40000000 = 0x80000000, which is 2 GiB. A signed 32-bit product would be negative and
  // widen to 0xffffffff80000000, so both answers must stay 0x80000000.
  device.computeUnitsPerMultiprocessor = 2;
  device.groupSegmentSize = 0x40000000u;
  cudaDeviceProp prop;
  quorvane::fillDeviceProperties(device, "wide", prop);
  EXPECT_EQ(prop.sharedMemPerMultiprocessor, 0x80000000u);
  EXPECT_EQ(quorvane::deviceAttributeValue(device, 81), 0x80000000u);
}

TEST(DeviceInfoRecord, WordsAtTheirOffsets) {
  quorvane::DeviceInfoRecord record;
  quorvane::fillDeviceInfoRecord(sampleDevice(), record);
  std::uint32_t words[23];
  // Reads the first 23 32-bit words of the record as raw memory. This pins the layout: word i sits
  // at byte offset 4 * i, and moving or resizing a field breaks the test.
  std::memcpy(words, &record, sizeof words);
  // For example, 2147483647 sits at offset 12 and again in word 17. Words 4 and 5 are 4194303,
  // words 6 and 7 are the two clocks in kHz, and the last word holds the compute capability 86
  // unsplit.
  const std::uint32_t expected[23] = {1024, 1024, 1024, 2147483647, 0xffffffffu / 1024,
                                      0xffffffffu / 1024, 1700000, 1600000, 65536, 65536, 1024,
                                      16384, 40, 65536, 40 * 64, 16384 * 4, 4096, 2147483647, 60,
                                      2, 8, 3, 86};
  for (int i = 0; i < 23; ++i) EXPECT_EQ(words[i], expected[i]) << "offset " << 4 * i;
}

} // namespace

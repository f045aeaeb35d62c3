// Device queries on one known simulated machine (set by the test's
// environment): two gfx90a joined by XGMI, one of them on PCI domain 1 with
// unique id 258 and 8 GiB, and an unlinked gfx1100.
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "foundation/capture_guard.h"
#include "context/device.h"
#include "logged_messages.h"

namespace {

using ::testing::HasSubstr;

// Name of ordinal 0, a gfx90a. Tests compare whole strings, truncations and the property record
// against it.
const char* const firstName = "Test Accelerator - gfx90a (AMD) <amdgcn-amd-amdhsa--gfx90a>";

using quorvane::testing::loggedSince;
using quorvane::testing::logPosition;

TEST(DeviceEnumeration, CountsAndOrdinals) {
  int count = 0;
  ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
  // The environment's machine has three devices, and both entry points must count them alike.
  EXPECT_EQ(count, 3);
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
  EXPECT_EQ(count, 3);
  CUdevice device = -1;
  EXPECT_EQ(cuDeviceGet(&device, 2), CUDA_SUCCESS);
  EXPECT_EQ(device, 2);
}

TEST(DevicePciBusId, RoundTrip) {
  // Canonical text for ordinals 0 to 2 in order. The first is domain 1, bus 0x0A, device 1,
  // function 2, and the other two are on domain 0.
  const char* const texts[] = {"0001:0A:01.2", "0000:03:00.0", "0000:41:00.0"};
  for (int ordinal = 0; ordinal < 3; ++ordinal) {
    // Thirteen bytes fit exactly the twelve characters and a NUL. The 'x' fill means EXPECT_STREQ
    // fails unless the NUL was really written.
    char text[13];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(cudaDeviceGetPCIBusId(text, 13, ordinal), cudaSuccess);
    EXPECT_STREQ(text, texts[ordinal]);
    int found = -1;
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&found, text), cudaSuccess);
    EXPECT_EQ(found, ordinal);
    CUdevice driverFound = -1;
    ASSERT_EQ(cuDeviceGetByPCIBusId(&driverFound, text), CUDA_SUCCESS);
    EXPECT_EQ(driverFound, ordinal);
  }
}

TEST(DevicePciBusId, Lookups) {
  const struct {
    const char* name;
    const char* text;
    cudaError_t code;
    int ordinal;
  } cases[] = {
      {"lower case, no leading zeros", "1:a:1.2", cudaSuccess, 0},
      {"domain:bus:device", "0:41:0", cudaSuccess, 2},
      {"bus:device.function", "41:00.0", cudaSuccess, 2},
      {"short form means domain 0", "0a:01.2", cudaErrorInvalidDevice, -1},
      {"no such function", "0000:03:00.1", cudaErrorInvalidDevice, -1},
      {"trailing character", "0000:03:00.0 ", cudaErrorInvalidValue, -1},
      {"no colon", "0000", cudaErrorInvalidValue, -1},
      {"bus above 0xff is not folded onto bus 3", "0000:103:00.0", cudaErrorInvalidValue, -1},
      {"device above 0x1f is not folded onto device 0", "0000:03:20.0", cudaErrorInvalidValue, -1},
      {"function above 7 is not folded onto function 0", "03:00.8", cudaErrorInvalidValue, -1},
  };
  // Driver and runtime must give the same code, with the runtime's cast to CUresult. On failure
  // both outputs keep their -1.
  for (const auto& c : cases) {
    CUdevice driverFound = -1;
    EXPECT_EQ(cuDeviceGetByPCIBusId(&driverFound, c.text), static_cast<CUresult>(c.code)) << c.name;
    EXPECT_EQ(driverFound, c.ordinal) << c.name;
    int found = -1;
    // Taking the log position first limits the check to messages from this runtime call.
    std::uint32_t position = logPosition();
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&found, c.text), c.code) << c.name;
    EXPECT_EQ(found, c.ordinal) << c.name;
    // A well-formed id that matches no device logs the text it was given. Malformed text logs the
    // specifier message instead. For example, "0a:01.2" parses as 0000:0a:01.2 and is not found.
    if (c.code == cudaErrorInvalidDevice) {
      EXPECT_THAT(loggedSince(position),
                  HasSubstr(std::string("Unable to find device with PCIe identifier ") + c.text));
    }
    if (c.code == cudaErrorInvalidValue) {
      EXPECT_THAT(loggedSince(position), HasSubstr("Invalid PCI bus specifier"));
    }
  }
  int found = -1;
  EXPECT_EQ(cudaDeviceGetByPCIBusId(nullptr, "0000:03:00.0"), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetByPCIBusId(&found, nullptr), cudaErrorInvalidValue);
}

TEST(DevicePciBusId, ShortBuffers) {
  char text[13];
  std::memset(text, 'x', sizeof text);
  // A length of 5 copies "0001:" with no terminator, so byte 5 keeps its 'x'.
  ASSERT_EQ(cuDeviceGetPCIBusId(text, 5, 0), CUDA_SUCCESS);
  EXPECT_EQ(std::string(text, 6), "0001:x") << "cut, without a NUL";
  std::memset(text, 'x', sizeof text);
  // A zero length succeeds and writes nothing, whereas -1, a null buffer or ordinal 3 fail.
  ASSERT_EQ(cuDeviceGetPCIBusId(text, 0, 0), CUDA_SUCCESS);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(cuDeviceGetPCIBusId(text, -1, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceGetPCIBusId(nullptr, 13, 0), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuDeviceGetPCIBusId(text, 13, 3), CUDA_ERROR_INVALID_DEVICE);
}

/// The name and its NUL are written, cut to the length; no byte past them:
/// the length bounds the write and may be far larger than the buffer.
TEST(DeviceIdentity, NameWritesTheNameAndItsNulOnly) {
  struct Row {
    const char* name;
    int len;
    std::string expected;
  };
  const std::string whole = firstName;
  // "one byte short" keeps all but the last character plus a NUL. A length of 5 gives "Test" and a
  // NUL, and 1 gives only the NUL. INT_MAX on this 128-byte buffer is used only as a cap, since
  // the name is shorter than the buffer.
  const Row rows[] = {
      {"the buffer's size", 128, whole},
      {"room for the name and its NUL", static_cast<int>(whole.size()) + 1, whole},
      {"one byte short", static_cast<int>(whole.size()), whole.substr(0, whole.size() - 1)},
      {"five bytes", 5, "Test"},
      {"one byte", 1, ""},
      {"the largest length", INT_MAX, whole},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char name[128];
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(cuDeviceGetName(name, row.len, 0), CUDA_SUCCESS);
    EXPECT_EQ(std::string(name), row.expected);
    // The kept characters plus the NUL; every byte after them must still hold the 'x' fill. For
    // example, a length of 5 writes 5 bytes and leaves 123 'x'.
    const std::size_t written = row.expected.size() + 1;
    EXPECT_EQ(std::string(name + written, sizeof name - written), std::string(sizeof name - written, 'x'));
  }
}

TEST(DeviceIdentity, NameMemoryUuidLuid) {
  char name[128];
  ASSERT_EQ(cuDeviceGetName(name, sizeof name, 0), CUDA_SUCCESS);
  EXPECT_STREQ(name, firstName);
  // cuDeviceGetName refuses a zero length, unlike cuDeviceGetPCIBusId above, which accepts it.
  EXPECT_EQ(cuDeviceGetName(name, 0, 0), CUDA_ERROR_INVALID_VALUE);

  size_t total = 0;
  ASSERT_EQ(cuDeviceTotalMem_v2(&total, 0), CUDA_SUCCESS);
  EXPECT_EQ(total, 8ull << 30);
  unsigned legacyTotal = 1;
  // The legacy form takes an unsigned int. Since 8 GiB is 2^33, its low 32 bits are 0.
  ASSERT_EQ(cuDeviceTotalMem(&legacyTotal, 0), CUDA_SUCCESS);
  EXPECT_EQ(legacyTotal, 0u) << "the low 32 bits of 8 GiB";
  EXPECT_EQ(cuDeviceTotalMem_v2(&total, 3), CUDA_ERROR_INVALID_DEVICE);

  // Unique id 258 is 0x0102, stored little-endian from byte 8, so bytes 8 and 9 hold 2 and 1.
  const unsigned char expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
  CUuuid uuid;
  ASSERT_EQ(cuDeviceGetUuid(&uuid, 0), CUDA_SUCCESS);
  EXPECT_EQ(std::memcmp(uuid.bytes, expected, 16), 0);
  // The 0xff fill makes the comparison fail unless the _v2 export writes all sixteen bytes.
  std::memset(&uuid, 0xff, sizeof uuid);
  ASSERT_EQ(cuDeviceGetUuid_v2(&uuid, 0), CUDA_SUCCESS);
  EXPECT_EQ(std::memcmp(uuid.bytes, expected, 16), 0);

  char luid[8];
  unsigned mask = 7;
  std::memset(luid, 0xff, sizeof luid);
  // Both the LUID and the node mask come back zero, overwriting the 0xff fill and the 7.
  ASSERT_EQ(cuDeviceGetLuid(luid, &mask, 0), CUDA_SUCCESS);
  EXPECT_EQ(std::memcmp(luid, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_EQ(mask, 0u);
}

/// The record a gfx90a at 0001:0A:01.2 with unique id 258, 8 GiB and the
/// simulator's defaults must produce, written field by field.
cudaDeviceProp expectedFirstDevice() {
  cudaDeviceProp p;
  // Zeroing first makes padding and every field not set below compare equal to 0 in the
  // byte-for-byte memcmp.
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, firstName);
  p.uuid.bytes[8] = 2;
  p.uuid.bytes[9] = 1;
  p.totalGlobalMem = 8ull << 30;
  p.sharedMemPerBlock = p.sharedMemPerBlockOptin = 65536;
  p.regsPerBlock = 32768;
  p.warpSize = 32;
  p.maxThreadsPerBlock = 1024;
  p.maxThreadsDim[0] = p.maxThreadsDim[1] = p.maxThreadsDim[2] = 1024;
  p.maxGridSize[0] = 2147483647;
  p.maxGridSize[1] = p.maxGridSize[2] = 4194303;
  p.clockRate = 1700000;
  p.totalConstMem = 2147483647;
  // gfx90a is not in the map file, so major holds the long form 90010 and minor is 0.
  p.major = 90010;
  p.minor = 0;
  p.textureAlignment = p.texturePitchAlignment = p.surfaceAlignment = 256;
  p.deviceOverlap = p.canMapHostMemory = p.concurrentKernels = p.unifiedAddressing = 1;
  p.globalL1CacheSupported = p.localL1CacheSupported = p.managedMemory = 1;
  p.concurrentManagedAccess = p.canUseHostPointerForRegisteredMem = p.cooperativeLaunch = 1;
  p.directManagedMemAccessFromHost = p.hostRegisterSupported = 1;
  p.hostRegisterReadOnlySupported = p.memoryPoolsSupported = p.ipcEventSupported = 1;
  p.asyncEngineCount = p.singleToDoublePrecisionPerfRatio = 2;
  p.multiProcessorCount = 32;
  p.maxTexture1D = p.maxTexture1DMipmap = p.maxSurface1D = 16384;
  p.maxTexture1DLinear = 268435456;
  for (int* pair : {p.maxTexture2D, p.maxTexture2DMipmap, p.maxTexture2DGather, p.maxSurface2D})
    pair[0] = pair[1] = 16384;
  p.maxTexture2DLinear[0] = p.maxTexture2DLinear[1] = 16384;
  p.maxTexture2DLinear[2] = 65535;
  for (int* triple : {p.maxTexture3D, p.maxTexture3DAlt, p.maxSurface3D}) {
    triple[0] = triple[1] = 16384;
    triple[2] = 8192;
  }
  for (int* pair : {p.maxTexture1DLayered, p.maxSurface1DLayered}) {
    pair[0] = 16384;
    pair[1] = 8192;
  }
  for (int* triple : {p.maxTexture2DLayered, p.maxSurface2DLayered}) {
    triple[0] = triple[1] = 16384;
    triple[2] = 8192;
  }
  p.maxTextureCubemap = p.maxSurfaceCubemap = 16384;
  for (int* pair : {p.maxTextureCubemapLayered, p.maxSurfaceCubemapLayered}) {
    pair[0] = 16384;
    pair[1] = 8190;
  }
  p.pciBusID = 0x0a;
  // The device and function pack as device * 8 + function, so 01.2 gives 10.
  p.pciDeviceID = 1 * 8 + 2;
  p.pciDomainID = 1;
  p.memoryClockRate = 1600000;
  p.memoryBusWidth = 4096;
  p.maxThreadsPerMultiProcessor = 2048;
  p.sharedMemPerMultiprocessor = 65536;
  p.regsPerMultiprocessor = 131072;
  p.maxBlocksPerMultiProcessor = 32;
  return p;
}

template <typename T> T at(const cudaDeviceProp& p, std::size_t offset) {
  T value;
  // memcpy reads the value at any offset regardless of its alignment.
  std::memcpy(&value, reinterpret_cast<const char*>(&p) + offset, sizeof value);
  return value;
}

TEST(DeviceProperties, RecordByteForByte) {
  // The record size must match the layout the offsets below assume, or the file does not compile.
  static_assert(sizeof(cudaDeviceProp) == 1032);
  cudaDeviceProp expected = expectedFirstDevice();
  for (auto fill : {cudaGetDeviceProperties, cudaGetDeviceProperties_v2}) {
    cudaDeviceProp prop;
    // A 0xab fill plus a whole-record memcmp against the zeroed expected record fails unless both
    // exports write every byte, padding included.
    std::memset(&prop, 0xab, sizeof prop);
    ASSERT_EQ(fill(&prop, 0), cudaSuccess);
    EXPECT_EQ(std::memcmp(&prop, &expected, sizeof prop), 0);
    // Key fields at the offsets of the published 12.x layout.
    EXPECT_EQ(std::string(&prop.name[0]), firstName);
    // name is char[256] at offset 0, so uuid starts at 256 and its byte 8 lies at 264.
    EXPECT_EQ(at<unsigned char>(prop, 264), 2) << "uuid";
    EXPECT_EQ(at<std::size_t>(prop, 288), 8ull << 30) << "totalGlobalMem";
    EXPECT_EQ(at<std::size_t>(prop, 296), 65536u) << "sharedMemPerBlock";
    EXPECT_EQ(at<int>(prop, 304), 32768) << "regsPerBlock";
    EXPECT_EQ(at<int>(prop, 308), 32) << "warpSize";
    EXPECT_EQ(at<std::size_t>(prop, 312), 0u) << "memPitch";
    EXPECT_EQ(at<int>(prop, 320), 1024) << "maxThreadsPerBlock";
    EXPECT_EQ(at<int>(prop, 336), 2147483647) << "maxGridSize[0]";
    EXPECT_EQ(at<int>(prop, 348), 1700000) << "clockRate";
    EXPECT_EQ(at<std::size_t>(prop, 352), 2147483647u) << "totalConstMem";
    EXPECT_EQ(at<int>(prop, 360), 90010) << "major";
    EXPECT_EQ(at<int>(prop, 388), 32) << "multiProcessorCount";
  }
}

TEST(DeviceProperties, FailuresLeaveTheRecordAlone) {
  cudaDeviceProp prop;
  std::memset(&prop, 0xab, sizeof prop);
  cudaDeviceProp untouched = prop;
  // Ordinal 3 is one past the last device. The failure is also recorded as the last error.
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);

  // A nonzero global capture count makes the runtime and driver identity queries refuse with the
  // capture error. It is reset before any further check, so later tests in this process see no
  // capture.
  quorvane::globalModeCaptureCount = 1;
  std::uint32_t position = logPosition();
  EXPECT_EQ(cudaGetDeviceProperties(&prop, 0), cudaErrorStreamCaptureUnsupported);
  CUuuid uuid;
  EXPECT_EQ(cuDeviceGetUuid(&uuid, 0), CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED);
  quorvane::globalModeCaptureCount = 0;
  EXPECT_THAT(loggedSince(position),
              HasSubstr("cudaGetDeviceProperties: disallowed due to ongoing graph capture operations"));
  // None of the three failed calls may have written to the record.
  EXPECT_EQ(std::memcmp(&prop, &untouched, sizeof prop), 0);
}

TEST(DeviceProperties, DriverLegacyRecord) {
  CUdevprop prop;
  // Ordinal 2 is the gfx1100. The legacy record reports memPitch as 2147483647, whereas the
  // runtime record's memPitch stays 0.
  ASSERT_EQ(cuDeviceGetProperties(&prop, 2), CUDA_SUCCESS);
  EXPECT_EQ(prop.maxThreadsPerBlock, 1024);
  EXPECT_EQ(prop.maxGridSize[0], 2147483647);
  EXPECT_EQ(prop.SIMDWidth, 32);
  EXPECT_EQ(prop.memPitch, 2147483647);
  EXPECT_EQ(prop.regsPerBlock, 32768);
  EXPECT_EQ(prop.textureAlign, 256);
  EXPECT_EQ(cuDeviceGetProperties(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
  std::memset(&prop, 0x11, sizeof prop);
  EXPECT_EQ(cuDeviceGetProperties(&prop, 3), CUDA_ERROR_INVALID_DEVICE);
  EXPECT_EQ(prop.maxThreadsPerBlock, 0) << "cleared before the range check";
  // Together these show that a failed call leaves the record only partly cleared.
  EXPECT_EQ(prop.maxThreadsDim[0], 0x11111111) << "later fields untouched";
}

TEST(DeviceAttributes, EntryPointDifferences) {
  int value = -1;
  // Ordinal 12345 exists nowhere, yet this attribute answers 1.
  EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_VIRTUAL_MEMORY_MANAGEMENT_SUPPORTED, 12345),
            CUDA_SUCCESS);
  EXPECT_EQ(value, 1) << "answered without a device";
  value = -1;
  // The runtime entry refuses id 102 but still zeroes the output.
  EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(102), 0),
            cudaErrorNotSupported);
  EXPECT_EQ(value, 0);
  value = -1;
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(value, 0) << "cleared before the range check";
  EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, 0), cudaErrorInvalidValue);
  std::uint32_t position = logPosition();
  EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrL2CacheSize, 0), cudaErrorNotSupported);
  // A refused attribute is logged by its number; cudaDevAttrL2CacheSize is 38.
  EXPECT_THAT(loggedSince(position), HasSubstr("Unsupported attribute: 38"));

  int major = -1, minor = -1;
  EXPECT_EQ(cuDeviceComputeCapability(nullptr, &minor, 0), CUDA_ERROR_INVALID_VALUE);
  ASSERT_EQ(cuDeviceComputeCapability(&major, &minor, 2), CUDA_SUCCESS);
  EXPECT_EQ(major, 8) << "gfx1100 is mapped to 8.6 by the test's map file";
  EXPECT_EQ(minor, 6);
  ASSERT_EQ(cuDeviceComputeCapability(&major, &minor, 0), CUDA_SUCCESS);
  EXPECT_EQ(major, 90010) << "unmapped: the long form, split by ten";
  EXPECT_EQ(minor, 0);
}

TEST(Versions, ConstantAnswers) {
  int version = 0;
  for (auto query : {cudaRuntimeGetVersion, cudaDriverGetVersion}) {
    version = 0;
    EXPECT_EQ(query(&version), cudaSuccess);
    EXPECT_EQ(version, 12090);
  }
  version = 0;
  EXPECT_EQ(cuDriverGetVersion(&version), CUDA_SUCCESS);
  EXPECT_EQ(version, 12090);
  // Clears any last error left by earlier tests, so the final peek shows that the null-argument
  // failures below leave none behind.
  cudaGetLastError();
  EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cuDriverGetVersion(nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cudaProfilerStart(), cudaErrorNotSupported);
  EXPECT_EQ(cudaProfilerStop(), cudaErrorNotSupported);
  EXPECT_EQ(cuProfilerStart(), CUDA_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess) << "no frame, no last error";
}

TEST(PeerQueries, ArgumentChecks) {
  int value = -1;
  EXPECT_EQ(cudaDeviceCanAccessPeer(nullptr, 0, 1), cudaErrorInvalidValue);
  std::uint32_t position = logPosition();
  EXPECT_EQ(cudaDeviceCanAccessPeer(&value, 3, 0), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceCanAccessPeer(&value, 0, -1), cudaErrorInvalidDevice);
  std::string log = loggedSince(position);
  EXPECT_THAT(log, HasSubstr("device is out of range"));
  EXPECT_THAT(log, HasSubstr("peerDevice is out of range"));

  // Ids outside the P2P attribute set, including INT_MIN, are refused by both entries. The output
  // keeps 42 and the log names the unknown attribute.
  for (int attribute : {0, -1, -2147483647 - 1, 5, 1000}) {
    value = 42;
    position = logPosition();
    EXPECT_EQ(cuDeviceGetP2PAttribute(&value, static_cast<CUdevice_P2PAttribute>(attribute), 0, 1),
              CUDA_ERROR_INVALID_VALUE)
        << attribute;
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, static_cast<cudaDeviceP2PAttr>(attribute), 0, 1),
              cudaErrorInvalidValue)
        << attribute;
    EXPECT_EQ(value, 42) << attribute;
    EXPECT_THAT(loggedSince(position), HasSubstr("attr to query does not exist")) << attribute;
  }
  position = logPosition();
  // Passing the same device as both source and destination is refused even though the attribute is
  // valid.
  EXPECT_EQ(cuDeviceGetP2PAttribute(&value, CU_DEVICE_P2P_ATTRIBUTE_ACCESS_SUPPORTED, 1, 1),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_THAT(loggedSince(position),
              HasSubstr("both device arguments to cudaDeviceGetP2PAttribute are the same"));
  EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, 0, 3),
            cudaErrorInvalidDevice);
}

TEST(PeerQueries, UnlinkedPair) {
  int value = -1;
  // Devices 0 and 2 share no link, so access and every attribute read 0, here queried from 2
  // toward 0.
  ASSERT_EQ(cudaDeviceCanAccessPeer(&value, 0, 2), cudaSuccess);
  EXPECT_EQ(value, 0);
  for (auto attribute : {cudaDevP2PAttrPerformanceRank, cudaDevP2PAttrAccessSupported,
                         cudaDevP2PAttrNativeAtomicSupported, cudaDevP2PAttrCudaArrayAccessSupported}) {
    value = -1;
    ASSERT_EQ(cudaDeviceGetP2PAttribute(&value, attribute, 2, 0), cudaSuccess);
    EXPECT_EQ(value, 0) << attribute;
  }
}

TEST(PeerQueries, XgmiPair) {
  int value = -1;
  // Over XGMI, peer access is reported in both directions. Rank and AccessSupported stay 0 until
  // the link has been enabled.
  cudaError_t result = cudaDeviceCanAccessPeer(&value, 0, 1);
  ASSERT_EQ(result, cudaSuccess);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(cudaDeviceCanAccessPeer(&value, 1, 0), cudaSuccess);
  EXPECT_EQ(value, 1);
  const struct {
    cudaDeviceP2PAttr attribute;
    int value;
  } answers[] = {{cudaDevP2PAttrPerformanceRank, 0},  // access not enabled yet
                 {cudaDevP2PAttrAccessSupported, 0},
                 {cudaDevP2PAttrNativeAtomicSupported, 1},
                 {cudaDevP2PAttrCudaArrayAccessSupported, 0}};
  for (const auto& a : answers) {
    value = -1;
    ASSERT_EQ(cudaDeviceGetP2PAttribute(&value, a.attribute, 0, 1), cudaSuccess);
    EXPECT_EQ(value, a.value) << a.attribute;
  }

  // Access counts on the source's link for the destination (enabling from
  // the destination's context raises it); over XGMI the rank is 2.
  auto& source = *quorvane::LibraryContext::get(false)->devices[0];
  auto& destination = *quorvane::LibraryContext::get(false)->devices[1];
  quorvane::PeerLink* link = nullptr;
  // Picks, from device 0's peer list, the link whose peer is device 1.
  for (auto& entry : source.peers)
    if (entry.peer == &destination) link = entry.link.get();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->xgmi, 1);
  // Raising enableCount directly turns the link on without an enable call, so rank becomes 2 and
  // AccessSupported becomes 1. It is lowered afterwards so the shared context is back as it was
  // for later tests.
  ++link->enableCount;
  ASSERT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrPerformanceRank, 0, 1), cudaSuccess);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, 0, 1), cudaSuccess);
  EXPECT_EQ(value, 1);
  --link->enableCount;
}

} // namespace

/*
 * Builds profile files in memory for tests. The constructor writes the two-word header of magic
 * and version uncompressed; every record after it goes through `raw`, which feeds the Zstandard
 * writer behind that header and also appends the same bytes to `stream`. The typed helpers fill a
 * record struct and hand it to `add`. `addRaw`, `end` and `header` build the bytes directly. Each
 * adder returns the builder, so calls chain. Records appear in call order, and `bytes` finishes
 * the open frame and returns the whole file.
 */
#include "profile_builder.h"

#include <cstring>

#include "diag/profile_records.h"

namespace quorvane::testing {

ProfileBuilder::ProfileBuilder() {
  std::uint64_t header[2] = {Profile::v0::profileFileMagic, Profile::v0::profileFileVersion};
  file.write(reinterpret_cast<const char*>(header), sizeof header);
  zstd = std::make_unique<ZstdWriter>(file, 3, 0);
}

// The batch takes its arguments in a different order from this method's (thread and timestamp
// before the body) and encodes header, body and strings together; only its finished bytes reach
// `raw`.
ProfileBuilder& ProfileBuilder::addRaw(RecordType type, const void* body, std::uint64_t size,
                                       std::initializer_list<std::string_view> strings, std::uint64_t timestamp,
                                       std::uint64_t thread) {
  ProfileRecordBatch batch;
  batch.addRaw(type, thread, timestamp, body, size, strings);
  return raw(batch.bytes());
}

ProfileBuilder& ProfileBuilder::api(std::uint16_t id, std::string_view name, std::uint64_t timestamp) {
  return add(RecordType::Api, Records::Api{id}, {name}, timestamp);
}

// The call's start goes in the body and its end becomes the record's timestamp.
ProfileBuilder& ProfileBuilder::apiCall(std::uint16_t id, std::uint64_t start, std::uint64_t end,
                                        std::uint64_t thread) {
  Records::ApiCall call{};
  call.apiId = id;
  call.start = start;
  return add(RecordType::ApiCall, call, {}, end, thread);
}

// Three strings, in order: name, a fixed vendor, and an ISA string made by prefixing the name,
// e.g. "gfx90a" gives "amdgcn-amd-amdhsa--gfx90a".
ProfileBuilder& ProfileBuilder::device(const Records::Device& device, std::string_view name) {
  return add(RecordType::Device, device, {name, "AMD", "amdgcn-amd-amdhsa--" + std::string(name)});
}

// The private segment size is always 16; every other field not taken from the arguments stays
// zero.
ProfileBuilder& ProfileBuilder::kernel(std::uint32_t id, std::uint8_t device, std::string_view name,
                                       std::uint8_t wgpMode, std::uint16_t vgprs, std::uint16_t sgprs,
                                       std::uint32_t groupSegment) {
  Records::Kernel kernel{};
  kernel.kernelId = id;
  kernel.deviceIndex = device;
  kernel.privateSegmentSize = 16;
  kernel.groupSegmentSize = groupSegment;
  kernel.sgprCount = sgprs;
  kernel.vgprCount = vgprs;
  kernel.wgpMode = wgpMode;
  return add(RecordType::Kernel, kernel, {name});
}

// Only the x dimension comes from the arguments, with y and z set to 1, and the block size is
// stored in a 16-bit field. The end record follows the start at once with the same launch id.
ProfileBuilder& ProfileBuilder::launch(std::uint64_t launchId, std::uint32_t kernelId, std::uint64_t gpuStart,
                                       std::uint64_t gpuEnd, std::uint32_t block, std::uint32_t grid,
                                       std::uint32_t dynamicShared) {
  Records::KernelLaunchStart start{};
  start.launchId = launchId;
  start.kernelId = kernelId;
  start.workgroupSize[0] = static_cast<std::uint16_t>(block);
  start.workgroupSize[1] = start.workgroupSize[2] = 1;
  start.gridSize[0] = grid;
  start.gridSize[1] = start.gridSize[2] = 1;
  start.dynamicGroupMemory = dynamicShared;
  return launchStart(start).launchEnd(launchId, gpuStart, gpuEnd);
}

ProfileBuilder& ProfileBuilder::launchStart(const Records::KernelLaunchStart& start, std::uint64_t timestamp) {
  return add(RecordType::KernelLaunchStart, start, {}, timestamp);
}

ProfileBuilder& ProfileBuilder::launchEnd(std::uint64_t launchId, std::uint64_t gpuStart, std::uint64_t gpuEnd) {
  return add(RecordType::KernelLaunchEnd, Records::KernelLaunchEnd{launchId, gpuStart, gpuEnd});
}

ProfileBuilder& ProfileBuilder::memOp(const Records::MemOp& op, std::uint64_t timestamp) {
  return add(RecordType::MemOp, op, {}, timestamp);
}

// No body and thread 0.
ProfileBuilder& ProfileBuilder::end(std::uint64_t timestamp) {
  return addRaw(RecordType::End, nullptr, 0, {}, timestamp, 0);
}

// Writes a bare header whose type byte and size need not match the bytes that follow, since no
// body is written with it.
ProfileBuilder& ProfileBuilder::header(std::uint8_t type, std::uint32_t size, std::uint64_t timestamp) {
  Profile::v0::RecordHeader header{};
  header.type = static_cast<RecordType>(type);
  header.size = size;
  header.timestamp = timestamp;
  return raw(std::string_view(reinterpret_cast<const char*>(&header), sizeof header));
}

// The compressed file and `stream` receive identical bytes in the same order.
ProfileBuilder& ProfileBuilder::raw(std::string_view bytes) {
  zstd->write(bytes.data(), bytes.size());
  stream += bytes;
  return *this;
}

// Closes the current frame; `bytes` also calls finish before reading the file.
ProfileBuilder& ProfileBuilder::frame() {
  zstd->finish();
  return *this;
}

std::string ProfileBuilder::bytes() {
  zstd->finish();
  return file.str();
}

Records::Device ProfileBuilder::gfx90a(std::uint8_t index) {
  Records::Device device{};
  device.deviceIndex = index;
  // Node ids run one above the device index, so index 0 gets node 1.
  device.kmtNodeId = 1u + index;
  device.pciLocation = 0x0308;
  device.pciDomain = 0;
  device.elfMachine = 0x3f;
  device.waveSize = 64;
  device.simdsPerComputeUnit = 4;
  device.computeUnitsPerWgp = 1;
  device.computeUnitCount = 104;
  device.vgprsPerSimd = 32768;
  device.sgprsPerSimd = 800;
  device.maxWavesPerComputeUnit = 32;
  device.maxWorkgroupSize = 1024;
  device.groupSegmentSize = 65536;
  device.maxEngineClockMhz = 1700;
  device.maxMemoryClockMhz = 1600;
  return device;
}

Records::Device ProfileBuilder::gfx1100(std::uint8_t index) {
  // Starts from the gfx90a values, so fields not overridden here, such as group segment size,
  // maximum workgroup size, memory clock and PCI location, are shared with it.
  Records::Device device = gfx90a(index);
  device.elfMachine = 0x41;
  device.waveSize = 32;
  device.simdsPerComputeUnit = 2;
  device.computeUnitsPerWgp = 2;
  device.computeUnitCount = 96;
  device.vgprsPerSimd = 32768;
  device.sgprsPerSimd = 2048;
  device.maxWavesPerComputeUnit = 32;
  device.maxEngineClockMhz = 2500;
  return device;
}

Records::MemOp ProfileBuilder::copy(std::uint8_t flags, std::uint64_t size, std::uint64_t hostStart,
                                    std::uint64_t gpuStart, std::uint64_t gpuEnd) {
  Records::MemOp op{};
  op.kind = Records::MemOp::Kind::Copy;
  // A zero GPU start means a host copy, e.g. copy(f, n, t, 0, 0) is Host; any nonzero start makes
  // it Dma.
  op.implementation = gpuStart ? Records::MemOp::Implementation::Dma : Records::MemOp::Implementation::Host;
  op.flags = flags;
  op.size = size;
  op.hostStart = hostStart;
  op.gpuStart = gpuStart;
  op.gpuEnd = gpuEnd;
  return op;
}

Records::MemOp ProfileBuilder::fill(std::uint8_t flags, std::uint8_t width, std::uint64_t size,
                                    std::uint64_t gpuStart, std::uint64_t gpuEnd) {
  Records::MemOp op{};
  op.kind = Records::MemOp::Kind::Fill;
  // Fills are always kernel-implemented; the width goes in the field shared with a copy's source
  // device, and the host start stays zero.
  op.implementation = Records::MemOp::Implementation::Kernel;
  op.flags = flags;
  op.sourceDeviceOrElementWidth = width;
  op.size = size;
  op.gpuStart = gpuStart;
  op.gpuEnd = gpuEnd;
  return op;
}

} // namespace quorvane::testing

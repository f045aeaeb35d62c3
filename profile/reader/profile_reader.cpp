// The record loop: each record's header, then its body, checked against its
// type and against the records it references, then handed to process().
#include <quorvane/profile_reader.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include <quorvane/profile_format.h>

#include "zstd_input.h"

namespace quorvane::Profile::v0 {
namespace {

/// A record body larger than a frame's budget is refused before anything is
/// allocated for it: a size field of a damaged file could otherwise ask for
/// 4 GiB. The writer's largest records (a device's or kernel's names) stay
/// far below it.
constexpr std::uint64_t maxBodySize = profileFrameBudget;
// The fixed header in front of every record. A header's size field counts these bytes too, so a
// record's body is header.size minus headerSize.
constexpr std::uint64_t headerSize = sizeof(RecordHeader);

// Every format error ends the read by throwing std::runtime_error with the given text.
// [[noreturn]] lets callers use it as the last statement of a branch or switch case.
[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// Copies sizeof(T) bytes out of a body at any offset; memcpy avoids the misaligned and aliasing
// reads a pointer cast would make. Callers check the body size against the record type first, so
// the bytes exist.
template <typename T>
T load(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

/// Splits the string area of a body into exactly `expected` NUL-ended texts.
std::vector<std::string> splitStrings(const char* area, std::size_t size, std::size_t expected) {
  // Requiring a NUL as the last byte keeps every strlen inside the area. Example: area "ab\0c\0"
  // with size 5 and expected 2 yields "ab" (start moves to 3), then "c" (start 5), so two strings.
  // A lone "\0" counts as one empty string, and size 0 yields none, which fails whenever expected
  // is above 0.
  if (size != 0 && area[size - 1] != '\0')
    fail("Profile record does not end with null terminated string as expected.");
  std::vector<std::string> strings;
  for (std::size_t start = 0; start < size;) {
    std::size_t length = std::strlen(area + start);
    // Checked before the append, so extra strings fail as soon as one more than expected appears.
    if (strings.size() == expected) fail("Profile record contains the wrong number of strings.");
    strings.emplace_back(area + start, length);
    start += length + 1;
  }
  if (strings.size() != expected) fail("Profile record contains the wrong number of strings.");
  return strings;
}

// A fixed-size record must match its struct's size exactly; a larger body would carry bytes that
// nothing decodes.
void checkFixedSize(std::uint64_t bodySize, std::uint64_t expected) {
  if (bodySize < expected) fail("Profile record is too small for record type.");
  if (bodySize > expected) fail("Profile record is too large for record type.");
}

// A variable record carries a fixed struct followed by strings, so the type gives only a lower
// bound, and maxBodySize gives the upper bound.
void checkVariableSize(std::uint64_t bodySize, std::uint64_t fixed) {
  if (bodySize < fixed) fail("Profile record is too small for record type.");
  if (bodySize > maxBodySize) fail("Profile record is too large for record type.");
}

// Runs after the caller has resolved device references, so a missing device fails before any of
// these checks. Kind 1 is the fill form, which may have neither a device source nor pinned
// staging.
void validate(const ProfileReader::MemOp& op) {
  using MemOp = ProfileReader::MemOp;
  if (op.kind > 1) fail("Memory operation record has invalid type");
  if (op.implementation > 3) fail("Memory operation record has invalid implementation");
  if ((op.flags & MemOp::dimensionMask) == 0) fail("Memory operation record is 0D.");
  if (op.deviceStart > op.deviceEnd) fail("Memory operation record has negative device time taken.");
  if (op.hostStart > op.timestamp) fail("Memory operation record has negative host time taken.");
  constexpr std::uint8_t pinnedBetweenDevices = MemOp::destinationIsDevice | MemOp::sourceIsDevice | MemOp::viaPinned;
  if ((op.flags & pinnedBetweenDevices) == pinnedBetweenDevices)
    fail("Memory operation specifies pinned memory but no host target.");
  if (op.kind == 1) {
    if (op.flags & MemOp::sourceIsDevice) fail("Fill memory operation record specifies device source.");
    if (op.flags & MemOp::viaPinned) fail("Fill memory operation record specifies via pinned memory.");
  }
}

} // namespace

// Holds everything read so far and is shared by read() and readLaunch(). Only launches is cleared
// when a read begins, so APIs, devices and kernels seen by one read stay available to the next.
struct ProfileReader::Impl {
  /// A kernel keeps its device alive: a Device record that replaces an
  /// earlier one with the same index must not free what kernels point at.
  struct KernelEntry {
    Kernel kernel;
    std::shared_ptr<const Device> device;
  };
  /// One open launch, from its start record until its end record.
  struct LaunchState {
    // Points at start in this same map node. std::map never moves its nodes, so the pointer stays
    // valid until the entry is erased at the launch's end record.
    const KernelLaunchStart* self = nullptr;
    KernelLaunchStart start;
    KernelLaunchEnd end;
    /// Keeps the start record's kernel alive, even when a Kernel record of
    /// the same id replaces it while the launch is open.
    std::shared_ptr<const KernelEntry> kernel;
  };

  explicit Impl(std::istream& stream) : input(stream) {}

  // unique_ptr slots keep each Api at a fixed address when the vector grows. Slots for ids never
  // seen stay null.
  std::vector<std::unique_ptr<Api>> apis;
  std::vector<std::shared_ptr<const Device>> devices;
  /// Keyed, not indexed: an id read from the file must not size a table.
  std::map<std::uint32_t, std::shared_ptr<const KernelEntry>> kernels;
  // One past the largest kernel id seen, not a count: ids 3 and 10 give 11 with only two entries
  // in kernels.
  std::uint64_t kernelIdEnd = 0;
  std::map<std::uint64_t, LaunchState> launches;
  ZstdInput input;
  // The stream position at construction. Every frame offset is counted from it, so a profile may
  // begin partway into the stream.
  std::uint64_t profileStart = 0;
  /// The current record's body, reused from record to record.
  std::vector<char> body;

  // Returns null for an id past the end or for a gap: a first device with index 2 resizes devices
  // to 3, leaving slots 0 and 1 empty.
  const Device* device(std::uint8_t id) const { return id < devices.size() ? devices[id].get() : nullptr; }
  const Device& requireDevice(std::uint8_t id) const {
    const Device* found = device(id);
    if (!found) fail("Record references device that has not yet been seen.");
    return *found;
  }
  void restart(std::uint64_t offset) { input.restart(profileStart + offset); }
};

// Setting exceptions makes a short read throw std::ios_base::failure instead of leaving the header
// half-filled. The setting stays on the caller's stream afterwards.
ProfileReader::ProfileReader(std::istream& stream) : impl(std::make_unique<Impl>(stream)) {
  stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  impl->profileStart = static_cast<std::uint64_t>(stream.tellg());
  char header[profileFileHeaderSize];
  stream.read(header, sizeof header);
  // Magic sits at offset 0 and version at offset 8, 8 bytes each. A profile with any other version
  // is refused rather than read.
  if (load<std::uint64_t>(header) != profileFileMagic || load<std::uint64_t>(header + 8) != profileFileVersion)
    fail("Stream does not point at a valid profile.");
}

ProfileReader::~ProfileReader() = default;

void ProfileReader::read() {
  // Launches left open by an earlier read that failed are not this read's.
  impl->launches.clear();
  // Starts just past the file header.
  impl->restart(profileFileHeaderSize);
  readProfileData(std::nullopt);
}

// frameOffset is counted from profileStart. Only this launch's start and end records are
// processed. Api, Device and Kernel records along the way are read and skipped, so the kernel must
// already be known from an earlier read or the start record fails.
void ProfileReader::readLaunch(unsigned long launchId, unsigned long frameOffset) {
  impl->launches.clear();
  impl->restart(frameOffset);
  readProfileData(launchId);
}

// Counts null slots too, so this is an id bound rather than the number of APIs.
std::uint64_t ProfileReader::getApiIdEnd() const { return impl->apis.size(); }
std::uint64_t ProfileReader::getDeviceIdEnd() const { return impl->devices.size(); }
std::uint64_t ProfileReader::getKernelIdEnd() const { return impl->kernelIdEnd; }

const ProfileReader::Api* ProfileReader::getApi(std::uint16_t id) const {
  return id < impl->apis.size() ? impl->apis[id].get() : nullptr;
}
const ProfileReader::Device* ProfileReader::getDevice(std::uint8_t id) const { return impl->device(id); }
// The pointer stays valid while kernels or an open launch holds the entry. Otherwise a later
// Kernel record with the same id frees it.
const ProfileReader::Kernel* ProfileReader::getKernel(std::uint32_t id) const {
  auto found = impl->kernels.find(id);
  return found == impl->kernels.end() ? nullptr : &found->second->kernel;
}

// Loops until an End record returns or a check throws. Each pass handles one record: header, size
// check by type, body, the optional launch filter, then decoding and process().
void ProfileReader::readProfileData(std::optional<unsigned long> launchFilter) {
  Impl& state = *impl;
  bool filterMet = false;
  for (;;) {
    RecordHeader header;
    state.input.read(&header, headerSize);
    // header.size counts the header itself, so a value below headerSize cannot be a record and
    // would make bodySize wrap around.
    if (header.size < headerSize) fail("Invalid start of record: size is too small.");
    std::uint64_t bodySize = header.size - headerSize;
    auto type = static_cast<RecordType>(header.type);

    // Sizes are checked before the body is read, so nothing is allocated
    // for a size the record's type cannot have.
    switch (type) {
    case RecordType::End:
      // Checked before the filter, so an unclosed launch fails in both read modes.
      if (!state.launches.empty()) fail("End of profile reached before end of all kernel launches.");
      // In filtered mode the End record itself is not passed to process().
      if (launchFilter) {
        if (!filterMet) fail("End of profile reached before start of requested kernel launch.");
        return;
      }
      process(RecordBase{header.thread, header.timestamp});
      return;
    case RecordType::Api: checkVariableSize(bodySize, sizeof(Records::Api)); break;
    case RecordType::ApiCall: checkFixedSize(bodySize, sizeof(Records::ApiCall)); break;
    case RecordType::Device: checkVariableSize(bodySize, sizeof(Records::Device)); break;
    case RecordType::Kernel: checkVariableSize(bodySize, sizeof(Records::Kernel)); break;
    case RecordType::KernelLaunchStart: checkFixedSize(bodySize, sizeof(Records::KernelLaunchStart)); break;
    case RecordType::KernelLaunchEnd: checkFixedSize(bodySize, sizeof(Records::KernelLaunchEnd)); break;
    case RecordType::MemOp: checkFixedSize(bodySize, sizeof(Records::MemOp)); break;
    default: fail("Invalid record type in profile.");
    }
    // resize reuses the buffer's capacity, so only a record larger than every earlier one
    // allocates.
    state.body.resize(bodySize);
    state.input.read(state.body.data(), bodySize);
    const char* body = state.body.data();

    if (launchFilter) {
      // Skipped records were still read in full, so the stream stays at the next header. Both
      // launch record types are matched on their first 8 bytes as the launch id.
      if (type != RecordType::KernelLaunchStart && type != RecordType::KernelLaunchEnd) continue;
      if (load<std::uint64_t>(body) != *launchFilter) continue;
      // Only a start record sets filterMet. An end record for the launch without its start fails
      // later at the launches lookup, because launches was cleared.
      if (type == RecordType::KernelLaunchStart) filterMet = true;
    }

    switch (type) {
    case RecordType::Api: {
      auto api = std::make_unique<Api>();
      api->thread = header.thread;
      api->timestamp = header.timestamp;
      api->id = load<std::uint16_t>(body);
      // The id was loaded as 16 bits, so the table never exceeds 65536 slots, whatever the file
      // says.
      if (state.apis.size() <= api->id) state.apis.resize(api->id + 1u);
      api->name = splitStrings(body + sizeof(Records::Api), bodySize - sizeof(Records::Api), 1)[0];
      // An Api record whose id was already seen replaces the earlier Api and frees it.
      Api& stored = *(state.apis[api->id] = std::move(api));
      process(static_cast<const Api&>(stored));
      break;
    }
    case RecordType::ApiCall: {
      auto fixed = load<Records::ApiCall>(body);
      ApiCall call;
      call.thread = header.thread;
      call.timestamp = header.timestamp;
      call.apiId = fixed.apiId;
      call.start = fixed.start;
      call.api = getApi(fixed.apiId);
      if (!call.api) fail("Record references API that has not yet been seen.");
      // A header timestamp earlier than start would give a negative duration.
      if (call.timestamp < call.start) fail("API call record has negative time taken.");
      process(call);
      break;
    }
    case RecordType::Device: {
      auto fixed = load<Records::Device>(body);
      if (state.devices.size() <= fixed.deviceIndex) state.devices.resize(fixed.deviceIndex + 1u);
      // The three names come in order: name, vendor, isa.
      std::vector<std::string> names = splitStrings(body + sizeof fixed, bodySize - sizeof fixed, 3);
      auto device = std::make_shared<Device>();
      device->thread = header.thread;
      device->timestamp = header.timestamp;
      device->id = fixed.deviceIndex;
      std::memcpy(device->reserved0, fixed.reserved0, sizeof fixed.reserved0);
      device->nodeId = fixed.kmtNodeId;
      device->pciLocation = fixed.pciLocation;
      device->pciDomain = fixed.pciDomain;
      device->elfIsaId = fixed.elfMachine;
      device->waveSize = fixed.waveSize;
      device->simdsPerCu = fixed.simdsPerComputeUnit;
      device->cusPerWgp = fixed.computeUnitsPerWgp;
      device->computeUnits = fixed.computeUnitCount;
      device->vgprsPerSimd = fixed.vgprsPerSimd;
      device->sgprsPerSimd = fixed.sgprsPerSimd;
      device->maxWavesPerCu = fixed.maxWavesPerComputeUnit;
      std::memcpy(device->reserved1, fixed.reserved1, sizeof fixed.reserved1);
      device->maxWorkgroupSize = fixed.maxWorkgroupSize;
      device->groupSegmentSize = fixed.groupSegmentSize;
      device->maxClockMhz = fixed.maxEngineClockMhz;
      device->maxMemoryClockMhz = fixed.maxMemoryClockMhz;
      device->name = std::move(names[0]);
      device->vendor = std::move(names[1]);
      device->isa = std::move(names[2]);
      // Replaces any earlier device at this index. Kernels that reference the old device keep it
      // alive through their KernelEntry.
      state.devices[fixed.deviceIndex] = device;
      process(static_cast<const Device&>(*device));
      break;
    }
    case RecordType::Kernel: {
      auto fixed = load<Records::Kernel>(body);
      // The sum is done in 64 bits, so kernelId 4294967295 gives 4294967296 rather than wrapping
      // to 0.
      state.kernelIdEnd = std::max<std::uint64_t>(state.kernelIdEnd, fixed.kernelId + std::uint64_t(1));
      const Device& owner = state.requireDevice(fixed.deviceIndex);
      auto entry = std::make_shared<Impl::KernelEntry>();
      // Shares ownership of the device, so the raw pointer set in kernel.device stays valid even
      // after a later Device record with this index.
      entry->device = state.devices[fixed.deviceIndex];
      Kernel& kernel = entry->kernel;
      kernel.thread = header.thread;
      kernel.timestamp = header.timestamp;
      kernel.id = fixed.kernelId;
      kernel.deviceId = fixed.deviceIndex;
      std::memcpy(kernel.reserved0, fixed.reserved0, sizeof fixed.reserved0);
      kernel.privateSegmentSize = fixed.privateSegmentSize;
      kernel.groupSegmentSize = fixed.groupSegmentSize;
      kernel.sgprs = fixed.sgprCount;
      kernel.vgprs = fixed.vgprCount;
      kernel.wgpMode = fixed.wgpMode;
      kernel.device = &owner;
      kernel.name = splitStrings(body + sizeof fixed, bodySize - sizeof fixed, 1)[0];
      state.kernels[fixed.kernelId] = entry;
      if (kernel.wgpMode > 1) fail("Kernel has invalid WGP mode.");
      process(static_cast<const Kernel&>(kernel));
      break;
    }
    case RecordType::KernelLaunchStart: {
      auto fixed = load<Records::KernelLaunchStart>(body);
      auto kernel = state.kernels.find(fixed.kernelId);
      if (kernel == state.kernels.end()) fail("Record references kernel that has not yet been seen.");
      // operator[] creates the launch or reuses an open one with the same id; in the second case
      // this start record overwrites it.
      Impl::LaunchState& launch = state.launches[fixed.launchId];
      launch.kernel = kernel->second;
      launch.self = &launch.start;
      KernelLaunchStart& start = launch.start;
      start.thread = header.thread;
      start.timestamp = header.timestamp;
      start.launchId = fixed.launchId;
      start.kernelId = fixed.kernelId;
      std::memcpy(start.reserved0, fixed.reserved0, sizeof fixed.reserved0);
      start.streamId = fixed.streamId;
      start.blockX = fixed.workgroupSize[0];
      start.blockY = fixed.workgroupSize[1];
      start.blockZ = fixed.workgroupSize[2];
      std::memcpy(start.reserved1, fixed.reserved1, sizeof fixed.reserved1);
      start.gridX = fixed.gridSize[0];
      start.gridY = fixed.gridSize[1];
      start.gridZ = fixed.gridSize[2];
      start.dynamicSharedMemory = fixed.dynamicGroupMemory;
      start.reserved2 = 0;
      // Points into the KernelEntry that launch.kernel keeps alive until the end record.
      start.kernel = &launch.kernel->kernel;
      process(static_cast<const KernelLaunchStart&>(start));
      break;
    }
    case RecordType::KernelLaunchEnd: {
      auto fixed = load<Records::KernelLaunchEnd>(body);
      auto open = state.launches.find(fixed.launchId);
      if (open == state.launches.end()) fail("Record references kernel launch that has not yet been seen.");
      KernelLaunchEnd& end = open->second.end;
      end.thread = header.thread;
      end.timestamp = header.timestamp;
      end.launchId = fixed.launchId;
      end.start = fixed.gpuStart;
      end.end = fixed.gpuEnd;
      // Points at the self field, which in turn points at the stored start record.
      end.launch = &open->second.self;
      if (end.end < end.start) fail("Kernel launch end record has negative time taken.");
      process(static_cast<const KernelLaunchEnd&>(end));
      // Erased only after process() returns, since the end record and its start both live in this
      // entry.
      state.launches.erase(open);
      break;
    }
    case RecordType::MemOp: {
      auto fixed = load<Records::MemOp>(body);
      MemOp op;
      op.thread = header.thread;
      op.timestamp = header.timestamp;
      op.kind = static_cast<std::uint8_t>(fixed.kind);
      op.implementation = static_cast<std::uint8_t>(fixed.implementation);
      op.flags = fixed.flags;
      op.deviceId = fixed.deviceIndex;
      op.destinationId = fixed.destinationDevice;
      op.sourceId = fixed.sourceDeviceOrElementWidth;
      std::memcpy(op.reserved, fixed.reserved, sizeof fixed.reserved);
      op.size = fixed.size;
      op.streamId = fixed.streamId;
      op.hostStart = fixed.hostStart;
      op.deviceStart = fixed.gpuStart;
      op.deviceEnd = fixed.gpuEnd;
      // Destination and source are looked up only when the flags mark them as devices. Each lookup
      // fails if that device has not been seen.
      op.device = &state.requireDevice(op.deviceId);
      if (op.flags & MemOp::destinationIsDevice) op.destination = &state.requireDevice(op.destinationId);
      if (op.flags & MemOp::sourceIsDevice) op.source = &state.requireDevice(op.sourceId);
      validate(op);
      process(op);
      break;
    }
    default: break;
    }
  }
}

} // namespace quorvane::Profile::v0

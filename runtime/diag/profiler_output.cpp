/*
 * Writes the profile: producer threads hand work to one writer job queue, which encodes records
 * and compresses them into the file. Launches, copies and fills are posted as record jobs through
 * run. API calls go into per-thread rings instead, and the writer drains those rings when asked.
 * Each job builds a ProfileRecordBatch, and emit writes it out; only after a successful write does
 * emit commit the batch's pending devices and kernel ids to the maps of written ones. closed stops
 * new work from being accepted, ended stops anything more from reaching the file, and close posts
 * End and then waits for it.
 */
#include "diag/profiler_output.h"

#include <algorithm>
#include <cstdio>

#include <sched.h>

#include "code/linked_symbol.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "foundation/platform_status.h"
#include "hsa/agent.h"

namespace quorvane {

using Profile::v0::RecordType;
namespace Records = Profile::v0::Records;

namespace {

// Hands out profile thread indices in first-use order, shared by all threads.
std::atomic<std::uint64_t> nextThreadIndex{0};
constinit thread_local std::uint64_t threadIndex = 0;
constinit thread_local bool threadHasIndex = false;

/// A clock without a frequency cannot be read as time.
std::optional<CounterToClock> checkedCounterToClock(const ProfileClock& clock) {
  // A zero frequency would make the later divisions in toNanoseconds and the drain interval
  // meaningless.
  if (clock.frequency == 0) throw ApiError(cudaErrorUnknown, "%s", "Could not get system timestamp.");
  if (!clock.readCounter) return std::nullopt;
  return CounterToClock(clock);
}

/// A ring that is not filling up asks for a drain about once a millisecond.
std::uint64_t drainRequestTicks(const ProfileClock& clock) { return clock.frequency / 1000; }

// Writes the value in the machine's native byte order.
void writeU64(std::ostream& output, std::uint64_t value) {
  output.write(reinterpret_cast<const char*>(&value), sizeof(value));
}

} // namespace

std::uint64_t getProfileThreadIndex() noexcept {
  if (!threadHasIndex) [[unlikely]] {
    // Relaxed ordering is enough here, because only the uniqueness of each index matters.
    threadIndex = nextThreadIndex.fetch_add(1, std::memory_order_relaxed);
    threadHasIndex = true;
  }
  return threadIndex;
}

// apiCalls is given a drain interval of about a millisecond of clock, expressed in counter counts
// when a counter exists and in clock ticks otherwise.
ProfilerOutput::ProfilerOutput(const std::string& path, int compressionLevel, int workerCount,
                               std::uint64_t frameBudget, ProfileClock clock, DeviceSource devices)
    : compressor(file, compressionLevel, workerCount), frameBudget(frameBudget), clock(clock),
      counterToClock(checkedCounterToClock(clock)), devices(std::move(devices)), startTime(0),
      apiCalls(counterToClock ? counterToClock->counterSpan(drainRequestTicks(clock))
                              : std::max<std::uint64_t>(drainRequestTicks(clock), 1)),
      jobs("profile writer") {
  // startTime is read before the file is opened.
  startTime = getNow();
  // The compressor made the stream throw on failure: a path that cannot be
  // opened fails the construction here.
  file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  // The magic number and version go straight to the file stream, ahead of the first compressed
  // frame.
  writeU64(file, Profile::v0::profileFileMagic);
  writeU64(file, Profile::v0::profileFileVersion);
}

ProfilerOutput::~ProfilerOutput() { close(); }

std::uint64_t ProfilerOutput::toNanoseconds(std::uint64_t ticks) const noexcept {
  // ticks * 10^9 / frequency, without the 128-bit division. Exact, since
  // frequency > rest.
  constexpr std::uint64_t nanosecondsPerSecond = 1000000000u;
  // For example, at 25 MHz with 50000010 ticks: seconds is 2 and rest is 10; 10·10^9 / 25·10^6
  // gives 400, so the result is 2000000400 ns.
  if (clock.frequency == nanosecondsPerSecond) return ticks;
  std::uint64_t seconds = ticks / clock.frequency;
  std::uint64_t rest = ticks % clock.frequency;
  unsigned __int128 restNanoseconds = static_cast<unsigned __int128>(rest) * nanosecondsPerSecond;
  // When the product fits in 64 bits, a 64-bit division is used instead of the 128-bit one.
  std::uint64_t fraction = restNanoseconds >> 64 == 0 ? static_cast<std::uint64_t>(restNanoseconds) / clock.frequency
                                                      : static_cast<std::uint64_t>(restNanoseconds / clock.frequency);
  return seconds * nanosecondsPerSecond + fraction;
}

void ProfilerOutput::run(RecordJob job) {
  if (closed.load(std::memory_order_acquire)) return;
  // The thread index and time are taken on the calling thread, so a record's header shows when the
  // work was posted, not when the writer handled it.
  RecordHeaderThreadInfo info{getProfileThreadIndex(), getNow()};
  // The calls this thread recorded before come first.
  if (ApiCallRing* ring = apiCalls.findForThisThread(); ring && ring->size() != 0) requestDrain(*ring);
  // The job is copied into the queue; it runs later on the writer thread.
  jobs.add([this, job = std::move(job), info] { runRecordJob(job, info); });
}

void ProfilerOutput::runRecordJob(const RecordJob& job, RecordHeaderThreadInfo info) {
  // Once the file has failed or End has been written, later jobs do nothing.
  if (ended) return;
  try {
    job(info);
  } catch (const std::exception& error) {
    // Devices and kernels from the failed batch are not marked as written, so a later batch writes
    // them again. emit sets ended when the file write itself fails, and that is how the two
    // messages are told apart.
    pendingDevices.clear();
    pendingKernels.clear();
    // The application keeps running either way: a record that cannot be
    // encoded is left out whole, a file that cannot be written ends here.
    if (ended)
      std::fprintf(stderr, "Profile writing failed, the profile ends here: %s\n", error.what());
    else
      std::fprintf(stderr, "Profile record dropped: %s\n", error.what());
  }
}

void ProfilerOutput::drainApiCalls() {
  // A new pair first: every call in the rings was read before it.
  if (counterToClock) counterToClock->update();
  apiCalls.drainAll([this](const RecordedApiCall& call) { writeRecordedCall(call); });
}

void ProfilerOutput::requestDrain(ApiCallRing& ring) {
  if (ring.takeDrainRequest()) jobs.add([this] { drainApiCalls(); });
}

void ProfilerOutput::emit(const ProfileRecordBatch& batch) {
  const std::string& bytes = batch.bytes();
  const std::vector<std::uint64_t>& starts = batch.recordStarts();
  try {
    for (std::size_t record = 0; record < starts.size(); ++record) {
      std::uint64_t begin = starts[record];
      // A record runs from its start to the next record's start, and the last record runs to the
      // end of the bytes.
      std::uint64_t size = (record + 1 < starts.size() ? starts[record + 1] : bytes.size()) - begin;
      std::uint64_t inFrame = compressor.getFrameBytes();
      // Frames start at record boundaries, so each decodes on its own.
      if (frameBudget != 0 && inFrame != 0 && inFrame + size > frameBudget) compressor.finish();
      compressor.write(bytes.data() + begin, size);
    }
  } catch (...) {
    // Part of the batch may already be in the stream, so the whole profile ends here.
    ended = true;
    failed.store(1, std::memory_order_release);
    throw;
  }
  // Devices and kernel ids are committed only after every record of the batch is written.
  for (std::int32_t device : pendingDevices) {
    if (devicesWritten.size() <= static_cast<std::size_t>(device)) devicesWritten.resize(device + 1);
    devicesWritten[device] = true;
  }
  for (const auto& [symbol, id] : pendingKernels) kernelIds[symbol] = id;
  pendingDevices.clear();
  pendingKernels.clear();
}

void ProfilerOutput::writeApiCall(const char* name, std::uint64_t start) {
  if (closed.load(std::memory_order_acquire)) return;
  ApiCallRing& ring = apiCalls.forThisThread();
  RecordedApiCall call{name, start, readClock(), getProfileThreadIndex()};
  // While the ring is full, this thread keeps asking for a drain and yields until the writer makes
  // room.
  while (!ring.tryPush(call)) {
    // The writer empties the ring; once the profile is closed nobody will.
    if (closed.load(std::memory_order_acquire)) return;
    requestDrain(ring);
    sched_yield();
  }
  // The ring decides from the call's end time whether enough time has passed to ask for a drain.
  if (ring.wantsDrain(call.end)) [[unlikely]]
    requestDrain(ring);
}

void ProfilerOutput::writeRecordedCall(const RecordedApiCall& call) {
  // The header time is the call's end, when it was handed over.
  runRecordJob(
      [this, &call](RecordHeaderThreadInfo info) {
        ProfileRecordBatch batch;
        Records::ApiCall record{};
        record.apiId = apiIdFor(batch, call.name, info);
        record.start = relative(readingToNanoseconds(call.start));
        batch.add(RecordType::ApiCall, info.thread, relative(info.time), record);
        emit(batch);
      },
      {call.thread, readingToNanoseconds(call.end)});
}

// Ids are the names' order of first use. At most 65536 names fit, after which the range check
// throws.
std::uint16_t ProfilerOutput::apiIdFor(ProfileRecordBatch& batch, const char* name, RecordHeaderThreadInfo info) {
  std::string_view text(name);
  auto found = apiIds.find(text);
  if (found != apiIds.end()) return found->second;
  checkProfileRange(apiIds.size(), std::uint64_t(1) << 16);
  Records::Api api{static_cast<std::uint16_t>(apiIds.size())};
  // The Api record carries the name as its string, and it comes in the batch before the ApiCall
  // record that uses the id.
  batch.addRaw(RecordType::Api, info.thread, relative(info.time), &api, Records::apiFixedSize, {text});
  // Only this job can fail after here, and only by ending the whole profile.
  apiIds.emplace(std::string(text), api.apiId);
  return api.apiId;
}

void ProfilerOutput::writeDevice(ProfileRecordBatch& batch, RecordHeaderThreadInfo info, std::int32_t index) {
  // A device already written, or one already added to this batch, is skipped.
  if (index >= 0 && static_cast<std::size_t>(index) < devicesWritten.size() && devicesWritten[index]) return;
  if (std::find(pendingDevices.begin(), pendingDevices.end(), index) != pendingDevices.end()) return;
  ProfileDeviceInfo device = devices(index);
  Records::Device record{};
  record.deviceIndex = profileDeviceIndex(index);
  record.kmtNodeId = device.kmtNodeId;
  // Each value is checked before it is narrowed below, so a value too wide for its field drops the
  // whole record instead of being truncated.
  checkProfileRange(device.pciLocation, 1 << 16);
  checkProfileRange(device.pciDomain, 1 << 16);
  checkProfileRange(device.waveSize, 1 << 8);
  checkProfileRange(device.simdsPerComputeUnit, 1 << 8);
  checkProfileRange(device.computeUnitsPerWgp, 1 << 8);
  checkProfileRange(device.maxWavesPerComputeUnit, 1 << 16);
  record.pciLocation = static_cast<std::uint16_t>(device.pciLocation);
  record.pciDomain = static_cast<std::uint16_t>(device.pciDomain);
  record.elfMachine = device.elfMachine;
  record.waveSize = static_cast<std::uint16_t>(device.waveSize);
  record.simdsPerComputeUnit = static_cast<std::uint8_t>(device.simdsPerComputeUnit);
  record.computeUnitsPerWgp = static_cast<std::uint8_t>(device.computeUnitsPerWgp);
  record.computeUnitCount = device.computeUnitCount;
  record.vgprsPerSimd = device.vgprsPerSimd;
  record.sgprsPerSimd = device.sgprsPerSimd;
  record.maxWavesPerComputeUnit = static_cast<std::uint16_t>(device.maxWavesPerComputeUnit);
  record.maxWorkgroupSize = device.maxWorkgroupSize;
  record.groupSegmentSize = device.groupSegmentSize;
  record.maxEngineClockMhz = static_cast<std::uint16_t>(device.maxEngineClockMhz);
  record.maxMemoryClockMhz = static_cast<std::uint16_t>(device.maxMemoryClockMhz);
  batch.add(RecordType::Device, info.thread, relative(info.time), record,
            {device.agentName, device.vendorName, device.isaName});
  // The device is marked written only when emit succeeds.
  pendingDevices.push_back(index);
}

std::uint32_t ProfilerOutput::kernelIdFor(ProfileRecordBatch& batch, RecordHeaderThreadInfo info,
                                          const KernelDescriptorSymbol& kernel, std::int32_t device) {
  // Kernels are cached by the symbol's address, so eraseSymbols must remove an entry before that
  // address can be reused.
  auto found = kernelIds.find(&kernel);
  if (found != kernelIds.end()) return found->second;
  const KernelResourceUsage& usage = kernel.usage;
  Records::Kernel record{};
  record.kernelId = nextKernelId;
  record.deviceIndex = profileDeviceIndex(device);
  checkProfileRange(usage.privateSegmentSize, std::uint64_t(1) << 32);
  checkProfileRange(usage.groupSegmentSize, std::uint64_t(1) << 32);
  checkProfileRange(usage.sgprCount, 1 << 16);
  checkProfileRange(usage.vgprCount, 1 << 16);
  record.privateSegmentSize = static_cast<std::uint32_t>(usage.privateSegmentSize);
  record.groupSegmentSize = static_cast<std::uint32_t>(usage.groupSegmentSize);
  record.sgprCount = static_cast<std::uint16_t>(usage.sgprCount);
  record.vgprCount = static_cast<std::uint16_t>(usage.vgprCount);
  record.wgpMode = usage.wgpMode ? 1 : 0;
  std::string_view name(kernel.name);
  // For example, a descriptor symbol "foo.kd" is recorded under the name "foo".
  if (name.ends_with(".kd")) name.remove_suffix(3);
  batch.add(RecordType::Kernel, info.thread, relative(info.time), record, {name});
  // The id is taken only by a kernel whose record is written: ids stay
  // dense and each is declared.
  pendingKernels.emplace_back(&kernel, nextKernelId);
  return nextKernelId++;
}

void ProfilerOutput::writeKernelLaunch(const KernelDescriptorSymbol& kernel, const ProfiledKernelLaunch& launch) {
  // The launch id is taken on the calling thread, so ids follow the order in which launches were
  // posted.
  std::uint64_t launchId = nextLaunchId.fetch_add(1, std::memory_order_relaxed);
  run([this, &kernel, launch, launchId](RecordHeaderThreadInfo info) {
    info.thread = launch.thread;
    ProfileRecordBatch batch;
    // nextKernelId is saved so the ids this batch took can be given back if it fails.
    std::uint32_t firstKernelId = nextKernelId;
    try {
      writeDevice(batch, info, launch.device);
      Records::KernelLaunchStart start{};
      start.launchId = launchId;
      start.kernelId = kernelIdFor(batch, info, kernel, launch.device);
      start.streamId = launch.streamId;
      for (int axis = 0; axis < 3; ++axis) {
        start.workgroupSize[axis] = static_cast<std::uint16_t>(launch.block[axis]);
        start.gridSize[axis] = static_cast<std::uint32_t>(launch.grid[axis]);
      }
      start.dynamicGroupMemory = static_cast<std::uint32_t>(launch.dynamicSharedMemory);
      batch.add(RecordType::KernelLaunchStart, info.thread, relative(info.time), start);
      Records::KernelLaunchEnd end{launchId, launch.gpuStart, launch.gpuEnd};
      batch.add(RecordType::KernelLaunchEnd, info.thread, relative(info.time), end);
      emit(batch);
    } catch (...) {
      // Giving the ids back keeps the numbering dense. Once the profile has ended, nothing more is
      // written, so the ids no longer matter.
      if (!ended) nextKernelId = firstKernelId;
      throw;
    }
  });
}

void ProfilerOutput::writeMemoryCopy(const ProfiledMemoryCopy& copy) {
  // The copy is captured by value, so the caller's struct may go away before the writer runs the
  // job.
  run([this, copy](RecordHeaderThreadInfo info) {
    info.thread = copy.thread;
    ProfileRecordBatch batch;
    writeDevice(batch, info, copy.device);
    if (copy.destinationIsDevice) writeDevice(batch, info, copy.destinationDevice);
    if (copy.sourceIsDevice) writeDevice(batch, info, copy.sourceDevice);
    Records::MemOp op{};
    op.kind = Records::MemOp::Kind::Copy;
    op.implementation = copy.implementation;
    // The dimensions are masked into the low bits alongside the direction and staging flags.
    op.flags = static_cast<std::uint8_t>((copy.staged ? Records::MemOp::staged : 0) |
                                         (copy.sourceIsDevice ? Records::MemOp::sourceIsDevice : 0) |
                                         (copy.destinationIsDevice ? Records::MemOp::destinationIsDevice : 0) |
                                         (copy.dimensions & Records::MemOp::dimensionMask));
    op.deviceIndex = profileDeviceIndex(copy.device);
    op.destinationDevice = copy.destinationIsDevice ? profileDeviceIndex(copy.destinationDevice) : 0;
    op.sourceDeviceOrElementWidth = copy.sourceIsDevice ? profileDeviceIndex(copy.sourceDevice) : 0;
    op.size = copy.size;
    op.streamId = copy.streamId;
    // A host start of 0 takes the posting time; GPU times of 0 stay 0, meaning none.
    op.hostStart = relative(copy.hostStart ? copy.hostStart : info.time);
    op.gpuStart = copy.gpuStart ? relative(copy.gpuStart) : 0;
    op.gpuEnd = copy.gpuEnd ? relative(copy.gpuEnd) : 0;
    batch.add(RecordType::MemOp, info.thread, relative(info.time), op);
    emit(batch);
  });
}

void ProfilerOutput::writeMemoryFill(const ProfiledMemoryFill& fill) {
  run([this, fill](RecordHeaderThreadInfo info) {
    info.thread = fill.thread;
    ProfileRecordBatch batch;
    writeDevice(batch, info, fill.device);
    if (fill.targetIsDevice) writeDevice(batch, info, fill.targetDevice);
    Records::MemOp op{};
    op.kind = Records::MemOp::Kind::Fill;
    op.implementation = fill.implementation;
    op.flags = static_cast<std::uint8_t>((fill.targetIsDevice ? Records::MemOp::destinationIsDevice : 0) |
                                         (fill.dimensions & Records::MemOp::dimensionMask));
    op.deviceIndex = profileDeviceIndex(fill.device);
    op.destinationDevice = fill.targetIsDevice ? profileDeviceIndex(fill.targetDevice) : 0;
    // For a fill, the field shared with the copy's source device carries the element width.
    op.sourceDeviceOrElementWidth = fill.elementWidth;
    op.size = fill.size;
    op.streamId = fill.streamId;
    op.hostStart = relative(fill.hostStart ? fill.hostStart : info.time);
    op.gpuStart = fill.gpuStart ? relative(fill.gpuStart) : 0;
    op.gpuEnd = fill.gpuEnd ? relative(fill.gpuEnd) : 0;
    batch.add(RecordType::MemOp, info.thread, relative(info.time), op);
    emit(batch);
  });
}

void ProfilerOutput::eraseSymbols(std::span<const KernelDescriptorSymbol* const> symbols) {
  // Because the queue runs in order, every earlier launch job that refers to these symbols runs
  // before their ids are removed. Waiting keeps the span valid until the job has used it.
  std::int64_t number = jobs.add([this, symbols] {
    // Launches of these kernels were posted before; calls too, written here.
    drainApiCalls();
    for (const KernelDescriptorSymbol* symbol : symbols) kernelIds.erase(symbol);
  });
  jobs.wait(number);
}

void ProfilerOutput::flushFrames() {
  if (closed.load(std::memory_order_acquire)) return;
  // This posts the flush without waiting for it.
  jobs.add([this] { writeFrames(); });
}

void ProfilerOutput::writeFrames() {
  drainApiCalls();
  if (ended) return;
  try {
    // Finishing the frame makes everything written so far decodable on its own.
    compressor.finish();
    file.flush();
  } catch (const std::exception& error) {
    ended = true;
    failed.store(1, std::memory_order_release);
    std::fprintf(stderr, "Profile writing failed, the profile ends here: %s\n", error.what());
  }
}

void ProfilerOutput::close() {
  // Only the first call goes further. From then on, run and writeApiCall stop accepting work.
  if (closed.exchange(1, std::memory_order_acq_rel)) return;
  RecordHeaderThreadInfo info{getProfileThreadIndex(), startTime};
  try {
    info.time = getNow();
  } catch (const std::exception&) {
    // End still closes the profile, stamped at its start.
  }
  // The wait returns only after End has been written and the file closed.
  jobs.wait(jobs.add([this, info] { writeEnd(info); }));
}

void ProfilerOutput::writeEnd(RecordHeaderThreadInfo info) {
  // Calls recorded before the close come before End.
  drainApiCalls();
  try {
    // After an earlier failure no End is written, but the file is still closed.
    if (!ended) {
      ProfileRecordBatch batch;
      batch.addRaw(RecordType::End, info.thread, relative(info.time), nullptr, 0, {});
      emit(batch);
      // ended is set before the compressor closes, so any jobs still queued write nothing.
      ended = true;
      compressor.close();
    }
    file.close();
  } catch (const std::exception& error) {
    ended = true;
    failed.store(1, std::memory_order_release);
    std::fprintf(stderr, "Profile writing failed, the profile ends here: %s\n", error.what());
  }
}

} // namespace quorvane

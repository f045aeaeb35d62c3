// The profile writer: one job thread encodes, numbers, compresses and writes
// every record, in the order the jobs were handed to it; the threads being
// profiled only read the clock and post a small job, or, for API calls, store
// the call in their own ring, which a job drains. A thread's records keep its
// posting order.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>
#include <quorvane/profile_format.h>

#include "foundation/api_call_recorder.h"
#include "foundation/job_queue_thread.h"
#include "foundation/zstd_writer.h"
#include "diag/api_call_rings.h"
#include "diag/profile_clock.h"
#include "diag/profile_records.h"

namespace quorvane {

struct KernelDescriptorSymbol;

/// The profile thread index of the calling thread, assigned from a
/// process-wide counter on first use.
QUORVANE_EXPORT std::uint64_t getProfileThreadIndex() noexcept;

class QUORVANE_EXPORT ProfilerOutput final : public ApiCallRecorder {
public:
  /// What every record job is handed: the posting thread's index and the
  /// absolute time of the posting.
  struct RecordHeaderThreadInfo {
    std::uint64_t thread;
    std::uint64_t time;
  };
  using RecordJob = std::function<void(RecordHeaderThreadInfo)>;
  /// Describes a device index for its Device record; throws when there is
  /// no such device.
  using DeviceSource = std::function<ProfileDeviceInfo(std::int32_t index)>;

  /// Opens (truncates) `path` and writes the file header; failures to open
  /// or write propagate as the stream's exception. A `frameBudget` of 0
  /// never ends a frame early.
  ProfilerOutput(const std::string& path, int compressionLevel, int workerCount, std::uint64_t frameBudget,
                 ProfileClock clock, DeviceSource devices);
  ProfilerOutput(const ProfilerOutput&) = delete;
  ProfilerOutput& operator=(const ProfilerOutput&) = delete;
  /// close().
  ~ProfilerOutput();

  /// Profile clock in nanoseconds, absolute. Any thread.
  std::uint64_t getNow() const { return toNanoseconds(clock.readTicks()); }
  /// What a recorded call's times are: the clock's counter when it has one,
  /// else its ticks. Any thread.
  std::uint64_t readClock() const override { return clock.readCounter ? clock.readCounter() : clock.readTicks(); }
  /// Hands `job` to the job thread with the caller's index and the current
  /// time. After close() the job is dropped.
  void run(RecordJob job);

  /// Stores the call in the calling thread's ring: no allocation, no lock
  /// shared with other threads. Waits (yielding) while the ring is full.
  void writeApiCall(const char* name, std::uint64_t start) override;
  /// One finished kernel dispatch; takes its launch id here.
  void writeKernelLaunch(const KernelDescriptorSymbol& kernel, const ProfiledKernelLaunch& launch);
  void writeMemoryCopy(const ProfiledMemoryCopy& copy);
  void writeMemoryFill(const ProfiledMemoryFill& fill);
  /// Writes the API calls recorded so far and forgets the kernel ids of
  /// these symbols (their module is going away); returns once the job
  /// thread has done so.
  void eraseSymbols(std::span<const KernelDescriptorSymbol* const> symbols);

  /// Posts a job that writes the API calls recorded so far, ends the current
  /// frame and flushes the file, without End: what was recorded survives a
  /// process about to end abnormally. Returns at once; nothing after close().
  void flushFrames();

  /// Writes End, ends the last frame and closes the file, then returns.
  /// Records posted later are dropped; so are those of jobs that reach the
  /// job thread after End. Further calls do nothing.
  void close();

  /// Whether a write or compression failure has ended the profile early.
  bool hasFailed() const noexcept { return failed.load(std::memory_order_acquire) != 0; }

private:
  /// Runs on the job thread: builds the job's records, then writes them; a
  /// record that cannot be built drops the job's records (reported), a write
  /// failure ends the profile (reported).
  void runRecordJob(const RecordJob& job, RecordHeaderThreadInfo info);
  /// Writes the calls every ring holds (drops them once the profile has
  /// ended).
  void drainApiCalls();
  void writeRecordedCall(const RecordedApiCall& call);
  /// Asks for a drain unless one of this ring is pending.
  void requestDrain(ApiCallRing& ring);
  void emit(const ProfileRecordBatch& batch);
  void writeEnd(RecordHeaderThreadInfo info);
  void writeFrames();

  std::uint16_t apiIdFor(ProfileRecordBatch& batch, const char* name, RecordHeaderThreadInfo info);
  /// Adds the device's record unless written before; the device counts as
  /// written only once the batch is (commit()).
  void writeDevice(ProfileRecordBatch& batch, RecordHeaderThreadInfo info, std::int32_t index);
  std::uint32_t kernelIdFor(ProfileRecordBatch& batch, RecordHeaderThreadInfo info,
                            const KernelDescriptorSymbol& kernel, std::int32_t device);
  std::uint64_t relative(std::uint64_t absolute) const noexcept { return absolute - startTime; }
  /// Clock ticks in nanoseconds, exact at any frequency.
  std::uint64_t toNanoseconds(std::uint64_t ticks) const noexcept;
  /// A readClock value in nanoseconds; job thread only.
  std::uint64_t readingToNanoseconds(std::uint64_t reading) const noexcept {
    return toNanoseconds(counterToClock ? counterToClock->ticksAt(reading) : reading);
  }

  std::ofstream file;
  ZstdWriter compressor;
  std::uint64_t frameBudget;
  ProfileClock clock;
  /// Set when the clock has a counter; updated on the job thread only.
  std::optional<CounterToClock> counterToClock;
  DeviceSource devices;
  std::uint64_t startTime;
  /// Names are copied: a caller's text may go away before the writer does.
  std::map<std::string, std::uint16_t, std::less<>> apiIds;
  std::vector<bool> devicesWritten;
  std::map<const KernelDescriptorSymbol*, std::uint32_t> kernelIds;
  std::uint32_t nextKernelId = 0;
  /// Declarations made by the batch being built, committed after it is
  /// written.
  std::vector<std::int32_t> pendingDevices;
  std::vector<std::pair<const KernelDescriptorSymbol*, std::uint32_t>> pendingKernels;
  std::vector<std::string> pendingApis;
  /// Job thread only: set once End is written or writing failed.
  bool ended = false;
  std::atomic<std::uint8_t> failed{0};
  std::atomic<std::uint8_t> closed{0};

public:
  std::atomic<std::uint64_t> nextLaunchId{0};

private:
  ApiCallRings apiCalls;
  /// Last: destroyed first, so that no job outlives what it touches.
  JobQueueThread jobs;
};

} // namespace quorvane

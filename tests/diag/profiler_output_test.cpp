// The profile writer on its own: a fake clock and fake devices, every record
// read back through the test decoder.
#include "diag/profiler_output.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "code/linked_symbol.h"
#include "foundation/api_error.h"
#include "profile_decoder.h"
#include "scratch_folder.h"

namespace quorvane {
namespace {

using Profile::v0::RecordType;
using testing::DecodedProfile;
using testing::DecodedRecord;
using testing::decodeProfile;
namespace Records = Profile::v0::Records;

// The writer's clock: tests set it directly, and reading it does not advance it.
std::atomic<std::uint64_t> fakeTicks{0};
std::uint64_t readFakeTicks() { return fakeTicks.load(); }

/// Devices 0 and 1 are fine; device 2 has a wave size no record can hold;
/// there are 3 devices.
ProfileDeviceInfo fakeDevice(std::int32_t index) {
  // An out-of-range index throws, and the message is printed after the dropped-record prefix, as
  // in the "Device ID 7" line expected below.
  if (index < 0 || index >= 3)
    throw ApiError(cudaErrorInvalidDevice, "Device ID %i is out of range (%lu devices)", index, 3ul);
  ProfileDeviceInfo info;
  info.kmtNodeId = 10 + index;
  info.pciLocation = 0x300 + index;
  info.elfMachine = 0x3f;
  // A wave size of 300 does not fit the Device record, so any record that would declare device 2
  // is dropped.
  info.waveSize = index == 2 ? 300 : 64;
  info.computeUnitCount = 104;
  // The value is wider than 16 bits, so the Device record keeps only 0x2345.
  info.maxEngineClockMhz = 0x12345;
  info.agentName = "gfx90a";
  info.vendorName = "AMD";
  info.isaName = "amdgcn-amd-amdhsa--gfx90a";
  return info;
}

// The VGPR count is a parameter so that a count too large for the record, such as 70000, can be
// tried.
KernelDescriptorSymbol makeKernel(std::string name, std::uint32_t vgprs = 32) {
  KernelDescriptorSymbol kernel{};
  kernel.name = std::move(name);
  kernel.address = 0x7000;
  kernel.size = 64;
  // These values come back in the Kernel record as private segment 256, group segment 1024, the
  // VGPR count and WGP mode 1.
  kernel.usage = KernelResourceUsage{256, 1024, 24, vgprs, true};
  return kernel;
}

class ProfilerOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test's name goes into the path, so every test writes its own file.
    path = (std::filesystem::temp_directory_path() /
            ("qv_profile_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    // Header times are measured from the tick at open, so with the clock at 1000 a reading of 1500
    // comes back as 500.
    fakeTicks = 1000;
  }
  void TearDown() override { std::filesystem::remove(path); }

  void open(std::uint64_t frameBudget = Profile::v0::profileFrameBudget, std::uint64_t frequency = 1000000000) {
    // At the default 1 GHz one tick is one nanosecond, so header times equal the tick count minus
    // 1000.
    output = std::make_unique<ProfilerOutput>(path, 3, 0, frameBudget, ProfileClock{frequency, readFakeTicks},
                                              fakeDevice);
  }
  /// Closes the writer and decodes what it wrote.
  DecodedProfile finish() {
    output->close();
    return decodeProfile(path);
  }
  /// Waits until every job posted so far has run.
  void drain() { output->eraseSymbols({}); }

  std::string path;
  std::unique_ptr<ProfilerOutput> output;
};

std::vector<RecordType> typesOf(const std::vector<DecodedRecord>& records) {
  std::vector<RecordType> types;
  for (const auto& record : records) types.push_back(record.type());
  return types;
}

TEST_F(ProfilerOutputTest, ProfileWithoutActivityIsHeaderAndOneFrameHoldingEnd) {
  open();
  fakeTicks = 1500;
  DecodedProfile profile = finish();
  ASSERT_EQ(profile.frames.size(), 1u);
  ASSERT_EQ(profile.frames[0].size(), 1u);
  const DecodedRecord& end = profile.frames[0][0];
  EXPECT_EQ(end.type(), RecordType::End);
  // End has no body; its size is just the 24-byte header.
  EXPECT_EQ(end.header.size, 24u);
  EXPECT_EQ(end.header.timestamp, 500u);
  // End is written from the thread that called close, here the test's own thread.
  EXPECT_EQ(end.header.thread, getProfileThreadIndex());
}

TEST_F(ProfilerOutputTest, ApiNamesGetIdsInFirstUseOrderAndCallsCarryTheirTimes) {
  open();
  fakeTicks = 5000;
  // Starts of 3000, 4000 and 5000 with the clock at 5000 give starts of 2000, 3000 and 4000 ns,
  // and every call ends at 4000 ns.
  output->writeApiCall("cuInit", 3000);
  output->writeApiCall("cudaMalloc", 4000);
  output->writeApiCall("cuInit", 5000);
  std::vector<DecodedRecord> records = finish().records();
  // Each name is declared by an Api record just before its first call, and the repeated cuInit
  // reuses id 0.
  ASSERT_EQ(typesOf(records), (std::vector<RecordType>{RecordType::Api, RecordType::ApiCall, RecordType::Api,
                                                        RecordType::ApiCall, RecordType::ApiCall, RecordType::End}));
  EXPECT_EQ(records[0].as<Records::Api>().apiId, 0);
  EXPECT_EQ(records[0].strings(2), std::vector<std::string>{"cuInit"});
  // The 24-byte header, the 2-byte id, the 6 name bytes and the NUL.
  EXPECT_EQ(records[0].header.size, 27u + 6);
  EXPECT_EQ(records[2].as<Records::Api>().apiId, 1);
  EXPECT_EQ(records[2].strings(2), std::vector<std::string>{"cudaMalloc"});
  Records::ApiCall first = records[1].as<Records::ApiCall>();
  EXPECT_EQ(first.apiId, 0);
  EXPECT_EQ(first.start, 2000u);
  EXPECT_EQ(records[1].header.timestamp, 4000u) << "the end of the call";
  // An ApiCall record is the 24-byte header plus 16 bytes of body.
  EXPECT_EQ(records[1].header.size, 40u);
  EXPECT_EQ(records[3].as<Records::ApiCall>().apiId, 1);
  Records::ApiCall zeroLength = records[4].as<Records::ApiCall>();
  EXPECT_EQ(zeroLength.apiId, 0);
  EXPECT_EQ(zeroLength.start, records[4].header.timestamp);
}

TEST_F(ProfilerOutputTest, CallsRecordedInClockTicksAreWrittenInNanoseconds) {
  // 100 MHz: a tick is 10 ns. The profile starts at tick 1000 (10 us).
  open(Profile::v0::profileFrameBudget, 100000000);
  const std::uint64_t start = output->readClock();
  fakeTicks = 1250;
  // The start is 30 ticks after open, 300 ns; the end is 250 ticks after open, 2500 ns.
  output->writeApiCall("cuInit", start + 30);
  std::vector<DecodedRecord> records = finish().records();
  ASSERT_EQ(typesOf(records), (std::vector<RecordType>{RecordType::Api, RecordType::ApiCall, RecordType::End}));
  EXPECT_EQ(records[1].as<Records::ApiCall>().start, 300u);
  EXPECT_EQ(records[1].header.timestamp, 2500u) << "the end of the call";
}

/// A clock with a counter at 4 counts per tick; each reading of either
/// advances the clock by one tick.
std::atomic<std::uint64_t> counterClockTicks{0};
// Every reading advances the clock by one, so a counter read right after a clock read sees the
// next tick.
std::uint64_t readCounterClockTicks() { return counterClockTicks++; }
std::uint64_t readCounterClockCounter() { return 4 * counterClockTicks++; }

TEST_F(ProfilerOutputTest, CallsRecordedWithTheClocksCounterAreWrittenInTheClocksNanoseconds) {
  // 100 MHz: a tick is 10 ns.
  counterClockTicks = 1000;
  // The writer is built at tick 1000 with the counter function, so recording threads read the
  // counter and the writer turns it into clock time.
  output = std::make_unique<ProfilerOutput>(
      path, 3, 0, Profile::v0::profileFrameBudget,
      ProfileClock{100000000, readCounterClockTicks, readCounterClockCounter}, fakeDevice);
  counterClockTicks = 500000;
  const std::uint64_t start = output->readClock();
  // 4 × 500000: readClock returns the raw counter, not clock ticks.
  EXPECT_EQ(start, 2000000u) << "recording threads read the counter";
  counterClockTicks = 600000;
  output->writeApiCall("cuInit", start);
  drain(); // the writer's own clock readings come before the next setting
  counterClockTicks = 700000;
  std::vector<DecodedRecord> records = finish().records();
  ASSERT_EQ(typesOf(records), (std::vector<RecordType>{RecordType::Api, RecordType::ApiCall, RecordType::End}));
  const std::uint64_t startNs = records[1].as<Records::ApiCall>().start;
  // The start counter 2000000 is tick 500000, and the call is written near tick 600000: 100,000
  // ticks of 10 ns each.
  EXPECT_EQ(records[1].header.timestamp - startNs, 1000000u) << "100,000 ticks";
  // End is read near tick 700000, 200,000 ticks after the start, which is 2,000,000 ns.
  EXPECT_EQ(records[2].header.timestamp - startNs, 2000000u) << "End, read from the clock itself";
}

TEST_F(ProfilerOutputTest, ApiNamesAreKeptByContentNotByTheCallersMemory) {
  open();
  char name[16] = "cuFirst";
  output->writeApiCall(name, 1000);
  drain();
  // The buffer is overwritten only after drain, so a later name that reads "cuFirst" would show
  // that the writer kept the pointer rather than the text.
  std::strcpy(name, "cuOther");
  output->writeApiCall(name, 1000);
  output->writeApiCall("cuFirst", 1000);
  std::vector<DecodedRecord> records = finish().records();
  // Api cuFirst, its call, Api cuOther, its call, the second call to cuFirst, and End.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[2].strings(2), std::vector<std::string>{"cuOther"});
  EXPECT_EQ(records[4].as<Records::ApiCall>().apiId, 0) << "cuFirst keeps its id";
}

TEST_F(ProfilerOutputTest, RecordsCarryThePostingThreadsIndex) {
  open();
  std::uint64_t otherIndex = 0;
  std::thread other([&] {
    otherIndex = getProfileThreadIndex();
    output->writeApiCall("cuOther", 1000);
  });
  other.join();
  output->writeApiCall("cuMine", 1000);
  std::vector<DecodedRecord> records = finish().records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_NE(otherIndex, getProfileThreadIndex());
  EXPECT_EQ(records[1].header.thread, otherIndex);
  EXPECT_EQ(records[3].header.thread, getProfileThreadIndex());
}

TEST_F(ProfilerOutputTest, CallsFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  open();
  // More calls per thread than a thread's ring holds: recording waits for
  // the writer rather than lose calls.
  constexpr int threads = 8;
  // 8 threads × 3000 calls, plus the one call to cuLast, gives the expected call count.
  constexpr std::uint64_t callsPerThread = 3000;
  std::vector<std::thread> workers;
  std::vector<std::uint64_t> indices(threads);
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      indices[t] = getProfileThreadIndex();
      for (std::uint64_t call = 0; call < callsPerThread; ++call)
        output->writeApiCall(call % 2 ? "cuOdd" : "cuEven", 1000 + call);
    });
  for (auto& worker : workers) worker.join();
  KernelDescriptorSymbol kernel = makeKernel("after.kd");
  output->writeApiCall("cuLast", 1000);
  // The same thread posts the launch after cuLast, so the launch's records must come after that
  // call.
  output->writeKernelLaunch(kernel, ProfiledKernelLaunch{});
  std::vector<DecodedRecord> records = finish().records();

  std::map<std::uint64_t, std::uint64_t> nextStart;
  std::map<std::uint16_t, std::string> names;
  std::size_t calls = 0;
  for (const DecodedRecord& record : records) {
    if (record.type() == RecordType::Api)
      names[record.as<Records::Api>().apiId] = record.strings(2).at(0);
    if (record.type() != RecordType::ApiCall) continue;
    ++calls;
    Records::ApiCall call = record.as<Records::ApiCall>();
    ASSERT_TRUE(names.count(call.apiId)) << "declared before use";
    // cuLast is outside the per-thread sequences and is only counted.
    if (names[call.apiId] == "cuLast") continue;
    // Each thread's expected start begins at 0 and goes up by one with each call.
    std::uint64_t& expected = nextStart[record.header.thread];
    ASSERT_EQ(call.start, expected) << "thread " << record.header.thread;
    EXPECT_EQ(names[call.apiId], expected % 2 ? "cuOdd" : "cuEven");
    ++expected;
  }
  EXPECT_EQ(calls, threads * callsPerThread + 1);
  for (std::uint64_t index : indices) EXPECT_EQ(nextStart[index], callsPerThread);
  using T = RecordType;
  // The last six records: cuLast's call, then the launch's Device, Kernel, start and end records,
  // and then End.
  std::vector<T> tail = typesOf({records.end() - 6, records.end()});
  EXPECT_EQ(tail, (std::vector<T>{T::ApiCall, T::Device, T::Kernel, T::KernelLaunchStart, T::KernelLaunchEnd,
                                  T::End}))
      << "a thread's call comes before the launch it posted next";
}

TEST_F(ProfilerOutputTest, KernelsAreDeclaredOnceAndGetNewIdsAfterTheirModuleGoes) {
  open();
  KernelDescriptorSymbol kernel = makeKernel("scale.kd");
  ProfiledKernelLaunch launch;
  launch.device = 1;
  launch.streamId = 4;
  launch.block[0] = 70000; // kept to 16 bits
  launch.grid[1] = 9;
  launch.dynamicSharedMemory = 512;
  launch.gpuStart = 10;
  launch.gpuEnd = 20;
  // Records declared for this launch carry launch.thread, not the index of the posting thread.
  launch.thread = 77;
  // At 2000 ticks, header times read 1000.
  fakeTicks = 2000;
  output->writeKernelLaunch(kernel, launch);
  output->writeKernelLaunch(kernel, launch);
  const KernelDescriptorSymbol* unloaded[] = {&kernel};
  // Erasing the symbol forgets the kernel's declaration, so the next launch declares it again
  // under a new id.
  output->eraseSymbols(unloaded);
  output->writeKernelLaunch(kernel, launch);
  std::vector<DecodedRecord> records = finish().records();
  using T = RecordType;
  ASSERT_EQ(typesOf(records),
            (std::vector<T>{T::Device, T::Kernel, T::KernelLaunchStart, T::KernelLaunchEnd, T::KernelLaunchStart,
                            T::KernelLaunchEnd, T::Kernel, T::KernelLaunchStart, T::KernelLaunchEnd, T::End}));

  Records::Device device = records[0].as<Records::Device>();
  EXPECT_EQ(device.deviceIndex, 1);
  EXPECT_EQ(device.kmtNodeId, 11u);
  EXPECT_EQ(device.pciLocation, 0x301);
  EXPECT_EQ(device.waveSize, 64);
  EXPECT_EQ(device.maxEngineClockMhz, 0x2345) << "clocks keep their low 16 bits";
  EXPECT_EQ(records[0].strings(48),
            (std::vector<std::string>{"gfx90a", "AMD", "amdgcn-amd-amdhsa--gfx90a"}));
  EXPECT_EQ(records[0].header.thread, 77u);

  Records::Kernel first = records[1].as<Records::Kernel>();
  EXPECT_EQ(first.kernelId, 0u);
  EXPECT_EQ(first.deviceIndex, 1);
  EXPECT_EQ(first.privateSegmentSize, 256u);
  EXPECT_EQ(first.groupSegmentSize, 1024u);
  EXPECT_EQ(first.vgprCount, 32);
  EXPECT_EQ(first.wgpMode, 1);
  EXPECT_EQ(records[1].strings(24), std::vector<std::string>{"scale"});
  // The 24-byte header and the 24-byte fixed part, then "scale" and its NUL: the name is stored
  // without ".kd".
  EXPECT_EQ(records[1].header.size, 48u + 8 - 2);

  Records::KernelLaunchStart start = records[2].as<Records::KernelLaunchStart>();
  EXPECT_EQ(start.launchId, 0u);
  EXPECT_EQ(start.kernelId, 0u);
  EXPECT_EQ(start.streamId, 4u);
  EXPECT_EQ(start.workgroupSize[0], 70000 & 0xffff);
  EXPECT_EQ(start.gridSize[1], 9u);
  EXPECT_EQ(start.dynamicGroupMemory, 512u);
  Records::KernelLaunchEnd end = records[3].as<Records::KernelLaunchEnd>();
  EXPECT_EQ(end.launchId, 0u);
  EXPECT_EQ(end.gpuStart, 10u) << "absolute, unlike the header time";
  EXPECT_EQ(end.gpuEnd, 20u);
  // The end record's header time is the recording time, 2000 ticks less the 1000 at open.
  EXPECT_EQ(records[3].header.timestamp, 1000u);

  // Launch ids count every launch (0, 1, 2), while kernel ids count declarations (0, then 1).
  EXPECT_EQ(records[4].as<Records::KernelLaunchStart>().launchId, 1u);
  EXPECT_EQ(records[6].as<Records::Kernel>().kernelId, 1u);
  EXPECT_EQ(records[7].as<Records::KernelLaunchStart>().kernelId, 1u);
  EXPECT_EQ(records[7].as<Records::KernelLaunchStart>().launchId, 2u);
}

TEST_F(ProfilerOutputTest, CopiesDeclareEveryDeviceTheyNameAndFillsKeepTheirElementWidth) {
  open();
  fakeTicks = 9000;
  ProfiledMemoryCopy copy;
  copy.device = 0;
  copy.destinationIsDevice = true;
  copy.destinationDevice = 1;
  copy.sourceIsDevice = true;
  copy.sourceDevice = 0;
  copy.implementation = MemOpImplementation::Dma;
  copy.dimensions = 2;
  copy.staged = true;
  copy.size = 4096;
  copy.streamId = 3;
  copy.gpuStart = 2000;
  copy.gpuEnd = 2500;
  // Both devices the copy names are declared before it, device 0 first and then device 1; the
  // fill's device 1 is already declared.
  output->writeMemoryCopy(copy);
  ProfiledMemoryFill fill;
  fill.device = 1;
  fill.targetIsDevice = true;
  fill.targetDevice = 1;
  fill.implementation = MemOpImplementation::Kernel;
  fill.dimensions = 3;
  fill.elementWidth = 4;
  fill.size = 100;
  fill.hostStart = 8500;
  output->writeMemoryFill(fill);
  std::vector<DecodedRecord> records = finish().records();
  using T = RecordType;
  ASSERT_EQ(typesOf(records), (std::vector<T>{T::Device, T::Device, T::MemOp, T::MemOp, T::End}));
  EXPECT_EQ(records[0].as<Records::Device>().deviceIndex, 0);
  EXPECT_EQ(records[1].as<Records::Device>().deviceIndex, 1);

  Records::MemOp copied = records[2].as<Records::MemOp>();
  EXPECT_EQ(copied.kind, Records::MemOp::Kind::Copy);
  EXPECT_EQ(copied.implementation, MemOpImplementation::Dma);
  // The copy's three set flags, with its dimension count of 2 in the low bits.
  EXPECT_EQ(copied.flags, 0x10 | 0x08 | 0x04 | 2);
  EXPECT_EQ(copied.destinationDevice, 1);
  EXPECT_EQ(copied.sourceDeviceOrElementWidth, 0);
  EXPECT_EQ(copied.size, 4096u);
  EXPECT_EQ(copied.streamId, 3u);
  EXPECT_EQ(copied.hostStart, records[2].header.timestamp) << "no host start: the recording time";
  // The copy's GPU times come back less the 1000 ticks at open, while launch GPU times stay
  // absolute.
  EXPECT_EQ(copied.gpuStart, 1000u);
  EXPECT_EQ(copied.gpuEnd, 1500u);

  Records::MemOp filled = records[3].as<Records::MemOp>();
  EXPECT_EQ(filled.kind, Records::MemOp::Kind::Fill);
  EXPECT_EQ(filled.flags, 0x04 | 3);
  EXPECT_EQ(filled.destinationDevice, 1);
  EXPECT_EQ(filled.sourceDeviceOrElementWidth, 4);
  // The host start of 8500 less the 1000 at open.
  EXPECT_EQ(filled.hostStart, 7500u);
  EXPECT_EQ(filled.gpuStart, 0u) << "no GPU times";
  EXPECT_EQ(filled.gpuEnd, 0u);
}

/// A record that cannot be encoded is left out whole, and what it would
/// have declared stays undeclared, so nothing later refers to it.
TEST_F(ProfilerOutputTest, RecordsThatFailTheirChecksLeaveNothingDeclared) {
  open();
  ProfiledMemoryCopy onBadDevice;
  onBadDevice.device = 0;
  onBadDevice.destinationIsDevice = true;
  onBadDevice.destinationDevice = 2;
  ProfiledMemoryCopy onUnknownDevice;
  onUnknownDevice.device = 7;
  // 70000 VGPRs do not fit the Kernel record.
  KernelDescriptorSymbol tooWide = makeKernel("wide.kd", 70000);
  KernelDescriptorSymbol fine = makeKernel("fine.kd");
  ProfiledKernelLaunch launch;

  ::testing::internal::CaptureStderr();
  // Device 2's wave size fails the Device record, so this copy is dropped; the second copy fails
  // the same way, because device 2 was never declared.
  output->writeMemoryCopy(onBadDevice);
  output->writeMemoryCopy(onBadDevice);
  // Device 7 makes fakeDevice throw, and its message follows the dropped-record prefix.
  output->writeMemoryCopy(onUnknownDevice);
  output->writeKernelLaunch(tooWide, launch);
  // The launch of fine declares device 0 and takes kernel id 0; the dropped launch before it still
  // used launch id 0, so this one gets 1.
  output->writeKernelLaunch(fine, launch);
  drain();
  // Stderr is read after drain, because records are checked and dropped on the writer's own
  // thread.
  std::string errors = ::testing::internal::GetCapturedStderr();
  std::vector<DecodedRecord> records = finish().records();

  using T = RecordType;
  ASSERT_EQ(typesOf(records), (std::vector<T>{T::Device, T::Kernel, T::KernelLaunchStart, T::KernelLaunchEnd,
                                              T::End}));
  EXPECT_EQ(records[0].as<Records::Device>().deviceIndex, 0) << "declared with the launch, not the dropped copy";
  EXPECT_EQ(records[1].as<Records::Kernel>().kernelId, 0u) << "the dropped kernel took no id";
  EXPECT_EQ(records[2].as<Records::KernelLaunchStart>().launchId, 1u) << "launch ids are taken when reported";
  EXPECT_EQ(errors, "Profile record dropped: Value is out of range for profile.\n"
                    "Profile record dropped: Value is out of range for profile.\n"
                    "Profile record dropped: Device ID 7 is out of range (3 devices)\n"
                    "Profile record dropped: Value is out of range for profile.\n");
}

TEST_F(ProfilerOutputTest, FramesEndAtRecordBoundariesWithinTheBudget) {
  // The budget limits a frame's uncompressed bytes.
  constexpr std::uint64_t budget = 200;
  open(budget);
  for (int call = 0; call < 20; ++call) output->writeApiCall(call % 2 ? "cuA" : "cuB", 1000);
  // The 300-byte name makes one Api record larger than the whole budget.
  std::string longName(300, 'x');
  output->writeApiCall(longName.c_str(), 1000);
  output->writeApiCall("cuA", 1000);
  drain();
  DecodedProfile profile = finish();
  ASSERT_GT(profile.frames.size(), 3u);
  std::size_t records = 0;
  for (std::size_t frame = 0; frame < profile.frames.size(); ++frame) {
    records += profile.frames[frame].size();
    // Only the long name's Api record exceeds the budget, and any frame that starts with it must
    // hold nothing else.
    bool holdsLongName = profile.frames[frame].front().header.size > budget;
    if (holdsLongName) {
      EXPECT_EQ(profile.frames[frame].size(), 1u) << "a record above the budget is alone in its frame";
    } else {
      EXPECT_LE(profile.frameSizes[frame], budget);
      if (frame + 1 < profile.frames.size()) {
        // Adding the next frame's first record would have gone past the budget, which shows the
        // frame was not closed early.
        EXPECT_GT(profile.frameSizes[frame] + profile.frames[frame + 1].front().header.size, budget)
            << "frame " << frame << " ended early";
      }
    }
  }
  // The Api records for cuA and cuB, the 20 calls, the Api record and call for the long name, the
  // last cuA call, and End.
  EXPECT_EQ(records, 2u + 20 + 2 + 1 + 1);
}

TEST_F(ProfilerOutputTest, NothingIsWrittenAfterEnd) {
  open();
  output->writeApiCall("cuInit", 1000);
  output->close();
  // After close, new calls and jobs are ignored; the second close and the reset add nothing to the
  // file.
  output->writeApiCall("cuLate", 1000);
  output->run([](ProfilerOutput::RecordHeaderThreadInfo) { FAIL() << "a job ran after the close"; });
  output->close();
  output.reset();
  std::vector<DecodedRecord> records = decodeProfile(path).records();
  // Only cuInit's Api record, its call and End.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.back().type(), RecordType::End);
}

TEST_F(ProfilerOutputTest, TheClockGivesNanosecondsExactlyAtAnyFrequency) {
  struct Case {
    std::uint64_t frequency;
    std::uint64_t ticks;
  };
  // The cases cover the largest tick count, a frequency that does not divide 10^9, a tiny
  // frequency and one above 1 GHz; the 128-bit product gives the exact rounded-down result to
  // compare against.
  const Case cases[] = {
      {1000000000, 0xffffffffffffffff}, {25000000, 0x7fffffffffff}, {1000000007, 0xffffffffffffffff},
      {3, 10},                          {19200000, 123456789012345},   {2500000000, 2499999999},
  };
  for (const Case& c : cases) {
    fakeTicks = 0;
    // The writer opens at tick 0, so getNow gives the nanoseconds since tick 0.
    ProfilerOutput writer(path, 3, 0, 0, ProfileClock{c.frequency, readFakeTicks}, fakeDevice);
    fakeTicks = c.ticks;
    auto exact = static_cast<std::uint64_t>(static_cast<unsigned __int128>(c.ticks) * 1000000000u / c.frequency);
    EXPECT_EQ(writer.getNow(), exact) << c.frequency << " Hz, " << c.ticks << " ticks";
  }
}

TEST_F(ProfilerOutputTest, AFileThatCannotBeOpenedFailsTheConstruction) {
  // A path that cannot be opened, whether empty or inside the scratch folder's missing path, makes
  // construction throw std::ios_base::failure.
  EXPECT_THROW(ProfilerOutput("", 3, 0, 0, ProfileClock{1000000000, readFakeTicks}, fakeDevice),
               std::ios_base::failure);
  const test::ScratchFolder scratch;
  EXPECT_THROW(ProfilerOutput(scratch.missing("profile"), 3, 0, 0, ProfileClock{1000000000, readFakeTicks},
                              fakeDevice),
               std::ios_base::failure);
}

} // namespace
} // namespace quorvane

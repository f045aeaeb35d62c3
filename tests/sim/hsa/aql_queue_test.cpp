// AQL queues of the simulated HSA runtime: creation, barrier-AND, kernel
// dispatch through CPU twins, profiling timestamps and queue errors.
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "hsa_runtime_fixture.h"
#include "qvsim/hsa_control.h"
#include "qvsim/kernel_twin.h"

namespace qvsim::test {
namespace {

/// What a queue's error callback saw.
struct QueueErrorReport {
  // The callback fulfils this promise and the test waits on its future. A second error on the same
  // report would call set_value on a promise that is already satisfied, which throws, so each
  // report can take only one error.
  std::promise<void> raised;
  hsa_status_t status = HSA_STATUS_SUCCESS;
  hsa_queue_t* queue = nullptr;
  // UINT64_MAX means the callback has not run yet. The callback overwrites it with the read index
  // it sees.
  uint64_t readIndex = UINT64_MAX;
  uint16_t headerAtReadIndex = 0;
};

// Runs when the runtime reports a queue error. It records the status, the queue and the packet the
// processor stopped at. Each AQL slot is 64 bytes, so the header sits at base + (readIndex % size)
// * 64. For example, read index 70 on a 64-slot queue gives slot 6, at byte 384.
void recordQueueError(hsa_status_t status, hsa_queue_t* queue, void* data) {
  auto* report = static_cast<QueueErrorReport*>(data);
  report->status = status;
  report->queue = queue;
  // The read index is read inside the callback, so the header read next comes from the slot the
  // failed packet still occupies.
  report->readIndex = hsa_queue_load_read_index_scacquire(queue);
  report->headerAtReadIndex =
      *reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(queue->base_address) + (report->readIndex % queue->size) * 64);
  // The promise is fulfilled last, so a test woken by the future sees every field above already
  // written.
  report->raised.set_value();
}

// Gives each test a 256-slot single-producer queue on the first GPU. Its errors go to
// recordQueueError and land in errors_.
class AqlQueueTest : public HsaRuntimeTest {
 protected:
  void SetUp() override {
    HsaRuntimeTest::SetUp();
    // If the base fixture failed fatally, no queue is created and queue_ stays null. TearDown then
    // skips the destroy.
    if (HasFatalFailure()) return;
    // UINT32_MAX is passed for both the private and group segment size hints, meaning no
    // particular size is requested.
    ASSERT_EQ(hsa_queue_create(gpus_[0], 256, HSA_QUEUE_TYPE_SINGLE, recordQueueError, &errors_, UINT32_MAX,
                               UINT32_MAX, &queue_),
              HSA_STATUS_SUCCESS);
  }
  // Destroys the fixture queue only if SetUp managed to create it.
  void TearDown() override {
    if (queue_ != nullptr) {
      EXPECT_EQ(hsa_queue_destroy(queue_), HSA_STATUS_SUCCESS);
    }
    HsaRuntimeTest::TearDown();
  }

  // A promise hands out its future only once, so this can be called at most once per test. It
  // waits up to 30 seconds so a queue that never reports an error fails the test instead of
  // hanging it.
  void expectQueueError(hsa_status_t status) {
    ASSERT_EQ(errors_.raised.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(errors_.status, status);
    EXPECT_EQ(errors_.queue, queue_);
  }

  hsa_queue_t* queue_ = nullptr;
  QueueErrorReport errors_;
};

// The cast to amd_queue_t relies on hsa_queue_t being the leading member of the AMD queue
// structure.
TEST_F(AqlQueueTest, QueueHasTheAmdLayout) {
  auto* amd = reinterpret_cast<amd_queue_t*>(queue_);
  EXPECT_EQ(queue_->size, 256u);
  EXPECT_EQ(amd->write_dispatch_id, 0u);
  EXPECT_EQ(amd->read_dispatch_id, 0u);
  // The doorbell signal's handle is the address of its amd_signal_t, so the cast reads the
  // signal's kind and hardware pointer directly.
  auto* doorbell = reinterpret_cast<amd_signal_t*>(queue_->doorbell_signal.handle);
  EXPECT_EQ(doorbell->kind, AMD_SIGNAL_KIND_DOORBELL);
  EXPECT_NE(doorbell->hardware_doorbell_ptr, nullptr);
  // A 64-byte slot is 32 uint16_t words, so i * 32 is the header of slot i. The low 8 bits of the
  // header hold the packet type. Slot 3's header is word 96, which is byte 192.
  for (uint32_t i = 0; i < queue_->size; ++i)
    ASSERT_EQ(static_cast<uint16_t*>(queue_->base_address)[i * 32] & 0xFF, HSA_PACKET_TYPE_INVALID) << i;
}

// Each row tries one bad creation and expects its status. No row should yield a queue, so nothing
// is destroyed here.
TEST_F(AqlQueueTest, CreationRefusesBadArguments) {
  struct Row {
    const char* name;
    bool cpuAgent;
    uint32_t size;
    hsa_status_t expected;
  };
  const Row rows[] = {
      {"size not a power of two", false, 100, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"size below the minimum", false, 32, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"size above the maximum", false, 262144, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"zero size", false, 0, HSA_STATUS_ERROR_INVALID_ARGUMENT},
      {"CPU agent", true, 256, HSA_STATUS_ERROR_INVALID_QUEUE_CREATION},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hsa_queue_t* queue = nullptr;
    // The GPU rows use gpus_[1], so the fixture queue on gpus_[0] does not affect them.
    EXPECT_EQ(hsa_queue_create(row.cpuAgent ? cpus_[0] : gpus_[1], row.size, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr,
                               UINT32_MAX, UINT32_MAX, &queue),
              row.expected);
  }
}

TEST_F(AqlQueueTest, InjectedCreationFailureIsReturnedOnce) {
  // Arms exactly one failure of hsa_queue_create. The second call below must succeed, showing the
  // injection is used up.
  qvsimInjectFailure("hsa_queue_create", 1, HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  hsa_queue_t* queue = nullptr;
  // Taken after the fixture queue already exists, so only the queue made here changes the count.
  long before = qvsimLiveCount(QVSIM_COUNT_QUEUES);
  EXPECT_EQ(hsa_queue_create(gpus_[1], 64, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue),
            HSA_STATUS_ERROR_OUT_OF_RESOURCES);
  // A failed creation must leave the output pointer untouched at null.
  EXPECT_EQ(queue, nullptr);
  ASSERT_EQ(hsa_queue_create(gpus_[1], 64, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &queue),
            HSA_STATUS_SUCCESS);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), before + 1);
  EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
  EXPECT_EQ(qvsimLiveCount(QVSIM_COUNT_QUEUES), before);
}

/// Twin that records every work-item's ids into the kernarg's output array.
struct GridRecord {
  // Each work-item owns 9 consecutive words: global ids plus one, then local ids, then group ids.
  uint32_t* items;  // 9 words per work-item: global, local and group ids
  // These dimensions turn a 3-D global id into a linear index. Depth is not needed.
  uint32_t width, height;
  // A zero handle means there is no dependency to sample.
  hsa_signal_t dependency;
  // The twin overwrites this with the dependency's value when the dispatch starts. The test seeds
  // it with -100 so it can tell the sample really happened.
  hsa_signal_value_t dependencyAtStart;
};

// kernarg is the address of a GridRecord pointer, hence the double indirection.
void recordWorkItem(const void* kernarg, void*) {
  auto* record = *static_cast<GridRecord* const*>(kernarg);
  const qvsim_work_item_t* item = qvsimCurrentWorkItem();
  // This is row-major order with x fastest. With width 5 and height 3, item (2,1,1) maps to
  // (1*3+1)*5+2 = 22, so its words start at 198.
  uint32_t linear = (item->global_id[2] * record->height + item->global_id[1]) * record->width + item->global_id[0];
  uint32_t* out = record->items + linear * 9;
  for (int d = 0; d < 3; ++d) {
    // Adding one makes id 0 distinguishable from a word that was never written.
    out[d] += item->global_id[d] + 1;  // += shows an item that ran twice
    out[3 + d] = item->local_id[d];
    out[6 + d] = item->group_id[d];
  }
}

// Samples the dependency once before any work-item runs, then runs the whole grid through
// recordWorkItem.
void gridTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  auto* record = *static_cast<GridRecord* const*>(kernarg);
  if (record->dependency.handle != 0) record->dependencyAtStart = hsa_signal_load_scacquire(record->dependency);
  qvsimRunGrid(packet, kernarg, recordWorkItem, nullptr);
}

TEST_F(AqlQueueTest, BarrierAndBlocksUntilItsDependencyThenTheTwinRunsTheWholeGrid) {
  constexpr uint32_t width = 5, height = 3, depth = 2;
  std::vector<uint32_t> items(width * height * depth * 9, 0);
  // All three signals start at 1. Completing a packet takes its completion signal to 0. A
  // barrier-AND waits until its dependency reads 0.
  hsa_signal_t dependency = makeSignal(1), barrierDone = makeSignal(1), dispatchDone = makeSignal(1);
  GridRecord record{items.data(), width, height, dependency, -100};
  // The dispatch kernarg must hold a pointer to the record, so the address of this pointer
  // variable is what gets passed.
  GridRecord* kernarg = &record;
  FakeKernel kernel(1);
  qvsimRegisterKernelTwinForObject(kernel.object(), gridTwin, nullptr);

  QueueProducer producer(queue_);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  barrier.dep_signal[2] = dependency;  // zero handles around it are skipped
  barrier.completion_signal = barrierDone;
  // write only places packets. publish then makes both visible with a single doorbell, so the
  // dispatch is queued behind the barrier.
  producer.write(&barrier);
  // The grid is 5 x 3 x 2 with work-groups of 2 x 2 x 1, and the dispatch completes into
  // dispatchDone.
  auto dispatch = dispatchPacket(kernel.object(), &kernarg, width, height, depth, 2, 2, 1, dispatchDone);
  producer.write(&dispatch);
  producer.publish();

  // The barrier holds the queue while its dependency is pending.
  uint64_t frequency = 0;
  // frequency / 50 ticks is 20 ms. On timeout the wait returns the signal's current value, which
  // is 1 here.
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency);
  EXPECT_EQ(hsa_signal_wait_scacquire(barrierDone, HSA_SIGNAL_CONDITION_LT, 1, frequency / 50, HSA_WAIT_STATE_BLOCKED),
            1);
  // A read index of 0 shows the barrier still occupies the head of the queue.
  EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue_), 0u);
  EXPECT_EQ(hsa_signal_load_relaxed(dispatchDone), 1);

  // Once the dependency is 0, the barrier can complete and the dispatch behind it can run.
  hsa_signal_store_screlease(dependency, 0);
  waitDone(dispatchDone);
  EXPECT_EQ(hsa_signal_load_relaxed(barrierDone), 0);
  // A sample of 0 proves the twin started only after the dependency had been released.
  EXPECT_EQ(record.dependencyAtStart, 0);
  // Both packets, the barrier and the dispatch, have been consumed.
  EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue_), 2u);
  EXPECT_EQ(qvsimQueueCompletedPackets(queue_), 2u);
  // Processed slots go back to INVALID.
  EXPECT_EQ(*static_cast<uint16_t*>(queue_->base_address) & 0xFF, HSA_PACKET_TYPE_INVALID);

  // With 2 x 2 x 1 groups, the local id is x%2, y%2, 0 and the group id is x/2, y/2, z. For
  // example, item (3,2,1) expects {4,3,2, 1,0,0, 1,1,1}.
  for (uint32_t z = 0; z < depth; ++z)
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        SCOPED_TRACE(testing::Message() << "work-item " << x << "," << y << "," << z);
        const uint32_t* out = &items[((z * height + y) * width + x) * 9];
        const uint32_t expected[9] = {x + 1, y + 1, z + 1, x % 2, y % 2, 0, x / 2, y / 2, z};
        EXPECT_EQ(std::vector<uint32_t>(out, out + 9), std::vector<uint32_t>(expected, expected + 9));
      }
  qvsimUnregisterKernelTwinForObject(kernel.object());
  for (hsa_signal_t s : {dependency, barrierDone, dispatchDone}) hsa_signal_destroy(s);
}

// Ignores the grid and counts one call per dispatch into the std::atomic<int> passed as user data.
void countingTwin(const void*, const hsa_kernel_dispatch_packet_t*, void* userData) {
  static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

/// Work-group twin: one call per group, with the group's (edge-trimmed) size.
void groupSizesTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  // The lambda runs once per work-group, with local id 0 and the group's trimmed size.
  qvsimRunWorkGroups(
      packet, kernarg,
      [](const void* args, void*) {
        auto* sizes = *static_cast<std::vector<uint32_t>* const*>(args);
        const qvsim_work_item_t* item = qvsimCurrentWorkItem();
        EXPECT_EQ(item->local_id[0], 0u);
        sizes->push_back(item->group_size[0] * item->group_size[1]);
        // Writes the last byte of the group segment. With group_segment_size 256 that is byte 255,
        // so a group segment smaller than requested would be written past its end.
        static_cast<uint8_t*>(item->group_segment)[item->packet->group_segment_size - 1] = 1;  // group memory is there
      },
      nullptr);
}

TEST_F(AqlQueueTest, WorkGroupTwinRunsOncePerGroup) {
  std::vector<uint32_t> sizes;
  std::vector<uint32_t>* kernarg = &sizes;
  FakeKernel kernel(21);
  qvsimRegisterKernelTwinForObject(kernel.object(), groupSizesTwin, nullptr);
  hsa_signal_t done = makeSignal(1);
  // The grid is 10 x 3 x 1 and the work-groups are 4 x 2 x 1.
  auto dispatch = dispatchPacket(kernel.object(), &kernarg, 10, 3, 1, 4, 2, 1, done);
  // This must match the index used in groupSizesTwin.
  dispatch.group_segment_size = 256;
  QueueProducer(queue_).submit(&dispatch);
  waitDone(done);
  // Groups of 4 x 2 over 10 x 3: full, full, 2-wide; then the 1-high row.
  EXPECT_EQ(sizes, (std::vector<uint32_t>{8, 8, 4, 4, 4, 2}));
  qvsimUnregisterKernelTwinForObject(kernel.object());
  hsa_signal_destroy(done);
}

TEST_F(AqlQueueTest, TwinRegisteredByCodeKeyMatchesTheKernelWhereverItIsLoaded) {
  // loadedHere and loadedThere share the first argument 7, and otherCode uses 8. The key checks
  // below show that this first argument decides the hash.
  FakeKernel loadedHere(7, 256), loadedThere(7, 1024), otherCode(8, 256);
  std::atomic<int> runs{0};
  // The key covers the first 64 bytes of the kernel's code, as code_bytes confirms.
  qvsim_kernel_twin_key_t key = qvsimKernelTwinKeyOfObject(loadedHere.object(), 64);
  EXPECT_EQ(key.code_bytes, 64u);
  EXPECT_EQ(qvsimKernelTwinKeyOfObject(loadedThere.object(), 64).hash, key.hash);
  EXPECT_NE(qvsimKernelTwinKeyOfObject(otherCode.object(), 64).hash, key.hash);
  qvsimRegisterKernelTwinForKey(key, countingTwin, &runs);

  hsa_signal_t done = makeSignal(1);
  QueueProducer producer(queue_);
  // The twin was registered by loadedHere's key, yet dispatching loadedThere reaches it through
  // the shared hash.
  auto dispatch = dispatchPacket(loadedThere.object(), nullptr, 1, 1, 1, 1, 1, 1, done);
  producer.submit(&dispatch);
  waitDone(done);
  EXPECT_EQ(runs.load(), 1);

  // A second, different twin for the same key leaves the key without a twin.
  std::atomic<int> otherRuns{0};
  // Registering the same twin with the same user data again leaves one usable twin. Only a
  // different pairing makes the key ambiguous.
  qvsimRegisterKernelTwinForKey(key, countingTwin, &runs);
  EXPECT_NE(qvsimFindKernelTwin(loadedThere.object(), nullptr), nullptr);
  qvsimRegisterKernelTwinForKey(key, countingTwin, &otherRuns);
  EXPECT_EQ(qvsimFindKernelTwin(loadedThere.object(), nullptr), nullptr);
  qvsimUnregisterKernelTwinForKey(key);

  // The first dispatch took done to 0, so it is reset before reuse.
  hsa_signal_store_relaxed(done, 1);
  // otherCode's hash has no twin, so the fixture queue's callback gets the error. That callback
  // runs only once per test.
  dispatch = dispatchPacket(otherCode.object(), nullptr, 1, 1, 1, 1, 1, 1, done);
  producer.submit(&dispatch);
  expectQueueError(HSA_STATUS_ERROR_INVALID_CODE_OBJECT);
  hsa_signal_destroy(done);
}

// Its exception is expected to reach the queue error callback as HSA_STATUS_ERROR_EXCEPTION.
void throwingTwin(const void*, const hsa_kernel_dispatch_packet_t*, void*) { throw std::runtime_error("twin failed"); }

// Runs each work-item with an empty body. Rows use it to test packet validation rather than the
// twin's own work.
void gridOnlyTwin(const void* kernarg, const hsa_kernel_dispatch_packet_t* packet, void*) {
  qvsimRunGrid(packet, kernarg, [](const void*, void*) {}, nullptr);
}

TEST_F(AqlQueueTest, BadPacketsRaiseAQueueErrorAndStayAtTheReadIndex) {
  FakeKernel withoutTwin(11), throwing(12), gridOnly(13);
  qvsimRegisterKernelTwinForObject(throwing.object(), throwingTwin, nullptr);
  qvsimRegisterKernelTwinForObject(gridOnly.object(), gridOnlyTwin, nullptr);
  // 0x40 is a handle the runtime never handed out.
  hsa_signal_t dangling{0x40};  // not a signal of the runtime
  struct Row {
    const char* name;
    hsa_kernel_dispatch_packet_t packet;
    hsa_status_t expected;
  };
  // Builds a barrier-AND packet and copies it byte for byte into dispatch-packet storage, so every
  // row has one type. Both packets are 64 bytes, and completion_signal sits at offset 56 in each.
  // Setting it on the copy later therefore sets the barrier's completion signal too.
  auto barrierWith = [](hsa_signal_t dependency) {
    hsa_barrier_and_packet_t barrier{};
    barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
    barrier.dep_signal[0] = dependency;
    hsa_kernel_dispatch_packet_t asDispatch;
    std::memcpy(&asDispatch, &barrier, sizeof barrier);
    return asDispatch;
  };
  auto agentDispatch = dispatchPacket(gridOnly.object(), nullptr, 1, 1, 1, 1, 1, 1, {});
  // Only the header type changes. The body stays a valid kernel dispatch.
  agentDispatch.header = packetHeader(HSA_PACKET_TYPE_AGENT_DISPATCH);
  const Row rows[] = {
      {"kernel without twin", dispatchPacket(withoutTwin.object(), nullptr, 64, 1, 1, 64, 1, 1, {}),
       HSA_STATUS_ERROR_INVALID_CODE_OBJECT},
      {"kernel object 0", dispatchPacket(0, nullptr, 64, 1, 1, 64, 1, 1, {}), HSA_STATUS_ERROR_INVALID_CODE_OBJECT},
      {"twin throws", dispatchPacket(throwing.object(), nullptr, 1, 1, 1, 1, 1, 1, {}), HSA_STATUS_ERROR_EXCEPTION},
      {"empty work-group", dispatchPacket(gridOnly.object(), nullptr, 8, 1, 1, 0, 1, 1, {}),
       HSA_STATUS_ERROR_INVALID_PACKET_FORMAT},
      {"packet type the simulation does not run", agentDispatch, HSA_STATUS_ERROR_INVALID_PACKET_FORMAT},
      {"barrier on a handle that is no signal", barrierWith(dangling), HSA_STATUS_ERROR_INVALID_SIGNAL},
  };
  // Each row gets its own queue and report, because a report's promise can be fulfilled only once.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QueueErrorReport report;
    hsa_queue_t* queue = nullptr;
    ASSERT_EQ(hsa_queue_create(gpus_[1], 64, HSA_QUEUE_TYPE_SINGLE, recordQueueError, &report, UINT32_MAX, UINT32_MAX,
                               &queue),
              HSA_STATUS_SUCCESS);
    hsa_signal_t done = makeSignal(1);
    hsa_kernel_dispatch_packet_t packet = row.packet;
    packet.completion_signal = done;
    QueueProducer producer(queue);
    producer.submit(&packet);
    ASSERT_EQ(report.raised.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(report.status, row.expected);
    EXPECT_EQ(report.queue, queue);
    // The packet must stay at the head after the error. Its header must be left as submitted
    // rather than reset to INVALID, and its completion signal must stay at 1.
    EXPECT_EQ(report.readIndex, 0u);
    EXPECT_EQ(report.headerAtReadIndex, packet.header);
    EXPECT_EQ(hsa_signal_load_relaxed(done), 1);
    EXPECT_EQ(hsa_queue_destroy(queue), HSA_STATUS_SUCCESS);
    hsa_signal_destroy(done);
  }
  qvsimUnregisterKernelTwinForObject(throwing.object());
  qvsimUnregisterKernelTwinForObject(gridOnly.object());
}

// Destroys the queue from inside its own error callback and hands the status back through the
// promise.
void destroyFromCallback(hsa_status_t, hsa_queue_t* queue, void* data) {
  static_cast<std::promise<hsa_status_t>*>(data)->set_value(hsa_queue_destroy(queue));
}

TEST_F(AqlQueueTest, ErrorCallbackMayDestroyItsQueue) {
  std::promise<hsa_status_t> destroyed;
  hsa_queue_t* queue = nullptr;
  ASSERT_EQ(hsa_queue_create(gpus_[0], 64, HSA_QUEUE_TYPE_SINGLE, destroyFromCallback, &destroyed, UINT32_MAX,
                             UINT32_MAX, &queue),
            HSA_STATUS_SUCCESS);
  // Raises the error directly, without any faulty packet.
  ASSERT_EQ(qvsimRaiseQueueError(queue, HSA_STATUS_ERROR_MEMORY_FAULT), HSA_STATUS_SUCCESS);
  auto result = destroyed.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(result.get(), HSA_STATUS_SUCCESS);
  // Once the queue is destroyed, the runtime must reject its pointer as an invalid queue.
  EXPECT_EQ(hsa_amd_profiling_set_profiler_enabled(queue, 1), HSA_STATUS_ERROR_INVALID_QUEUE);
}

TEST_F(AqlQueueTest, PausedQueueTakesNoPacketUntilResumed) {
  hsa_signal_t done = makeSignal(1);
  // Pausing and resuming are keyed by the ring's base address.
  qvsimPauseQueue(queue_->base_address);
  QueueProducer producer(queue_);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  barrier.completion_signal = done;
  producer.submit(&barrier);
  uint64_t frequency = 0;
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY, &frequency);
  // This is the same 20 ms wait as before: done stays 1 and the read index stays 0 while the queue
  // is paused.
  EXPECT_EQ(hsa_signal_wait_scacquire(done, HSA_SIGNAL_CONDITION_LT, 1, frequency / 50, HSA_WAIT_STATE_BLOCKED), 1);
  EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue_), 0u);
  qvsimResumeQueue(queue_->base_address);
  waitDone(done);
  hsa_signal_destroy(done);
}

TEST_F(AqlQueueTest, PacketLogRecordsDoorbellAndPackets) {
  // Clears and then enables the log, so only this test's entries are read.
  qvsimLogClear();
  qvsimLogEnable(1);
  hsa_signal_t done = makeSignal(1);
  QueueProducer producer(queue_);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  // The first barrier has no completion signal.
  producer.write(&barrier);
  barrier.completion_signal = done;  // the last packet completes the batch
  producer.write(&barrier);
  producer.publish();
  waitDone(done);
  std::vector<uint64_t> packetPositions;
  bool doorbellSeen = false;
  // The processor may finish both packets before it notices the doorbell
  // value; it logs the value at its next look.
  for (int attempt = 0; attempt < 10000 && !doorbellSeen; ++attempt) {
    if (attempt != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<QvsimLogEntry> entries(64);
    entries.resize(qvsimLogRead(entries.data(), entries.size()));
    packetPositions.clear();
    for (const QvsimLogEntry& entry : entries) {
      // Keeps only AQL entries for this queue, identified by its ring base address.
      if (entry.engine != QVSIM_ENGINE_AQL || entry.queue != reinterpret_cast<uint64_t>(queue_->base_address))
        continue;
      // The doorbell entry carries the value 1, which is the index of the last packet written.
      if (entry.kind == QVSIM_LOG_DOORBELL && entry.position == 1) doorbellSeen = true;
      if (entry.kind == QVSIM_LOG_PACKET) {
        EXPECT_EQ(entry.opcode, HSA_PACKET_TYPE_BARRIER_AND);
        packetPositions.push_back(entry.position);
      }
    }
  }
  qvsimLogEnable(0);
  EXPECT_TRUE(doorbellSeen);
  // The two packet entries are one 64-byte slot apart.
  EXPECT_EQ(packetPositions, (std::vector<uint64_t>{0, 64}));
  qvsimLogClear();
  hsa_signal_destroy(done);
}

TEST_F(AqlQueueTest, RaisedQueueErrorReachesTheCallback) {
  ASSERT_EQ(qvsimRaiseQueueError(queue_, HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION), HSA_STATUS_SUCCESS);
  expectQueueError(HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION);
}

TEST_F(AqlQueueTest, ProfiledPacketsCarryOrderedTimestamps) {
  // Profiling must be on before the packets are processed, or their signals get no timestamps.
  ASSERT_EQ(hsa_amd_profiling_set_profiler_enabled(queue_, 1), HSA_STATUS_SUCCESS);
  std::atomic<int> runs{0};
  FakeKernel kernel(5);
  qvsimRegisterKernelTwinForObject(kernel.object(), countingTwin, &runs);
  hsa_signal_t first = makeSignal(1), second = makeSignal(1);
  uint64_t before = 0, after = 0;
  // before and after bracket the whole run in system timestamp units.
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &before);
  QueueProducer producer(queue_);
  auto dispatch = dispatchPacket(kernel.object(), nullptr, 1, 1, 1, 1, 1, 1, first);
  producer.write(&dispatch);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  barrier.completion_signal = second;
  producer.write(&barrier);
  producer.publish();
  waitDone(second);
  hsa_system_get_info(HSA_SYSTEM_INFO_TIMESTAMP, &after);

  hsa_amd_profiling_dispatch_time_t times[2] = {};
  // The second signal belongs to a barrier, so profiling times cover barrier packets as well as
  // dispatches.
  ASSERT_EQ(hsa_amd_profiling_get_dispatch_time(gpus_[0], first, &times[0]), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsa_amd_profiling_get_dispatch_time(gpus_[0], second, &times[1]), HSA_STATUS_SUCCESS);
  // A little slack for the calibration of the GPU clock against the system clock.
  constexpr uint64_t slack = 2;
  EXPECT_LE(before, times[0].start + slack);
  EXPECT_LE(times[0].start, times[0].end);
  EXPECT_LE(times[0].end, times[1].start);
  EXPECT_LE(times[1].start, times[1].end);
  EXPECT_LE(times[1].end, after + slack);

  // The signal's raw words are agent ticks that convert to the same times.
  uint64_t converted = 0;
  // end_ts is the raw agent tick. Converting it must reproduce exactly the end time reported
  // above.
  auto* amd = reinterpret_cast<amd_signal_t*>(second.handle);
  ASSERT_EQ(hsa_amd_profiling_convert_tick_to_system_domain(gpus_[0], amd->end_ts, &converted), HSA_STATUS_SUCCESS);
  EXPECT_EQ(converted, times[1].end);
  qvsimUnregisterKernelTwinForObject(kernel.object());
  hsa_signal_destroy(first);
  hsa_signal_destroy(second);
}

TEST_F(AqlQueueTest, PacketsWithoutProfilingLeaveTimestampsAlone) {
  hsa_signal_t done = makeSignal(1);
  QueueProducer producer(queue_);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  barrier.completion_signal = done;
  producer.submit(&barrier);
  waitDone(done);
  auto* amd = reinterpret_cast<amd_signal_t*>(done.handle);
  // A fresh signal's timestamps are expected to stay 0 when profiling is off.
  EXPECT_EQ(amd->start_ts, 0u);
  EXPECT_EQ(amd->end_ts, 0u);
  hsa_signal_destroy(done);
}

TEST_F(AqlQueueTest, IdleProcessorWakesForNewPackets) {
  struct Row {
    const char* name;
    bool ringThroughSignalStore;
  };
  const Row rows[] = {{"doorbell stored directly", false}, {"doorbell stored through hsa_signal_store", true}};
  // next carries the write index across rows, so the second row uses slot 1.
  hsa_signal_t done = makeSignal(0);
  uint64_t next = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Long enough for the processor to have gone from spinning to sleeping.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hsa_signal_store_relaxed(done, 1);
    hsa_barrier_and_packet_t barrier{};
    barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
    barrier.completion_signal = done;
    auto* slot = static_cast<uint8_t*>(queue_->base_address) + (next % queue_->size) * 64;
    // The body, bytes 2 to 63, is copied first. The header is then stored with release order, so
    // the processor never sees a valid type over a half-written body.
    std::memcpy(slot + 2, reinterpret_cast<uint8_t*>(&barrier) + 2, 62);
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(slot)).store(barrier.header, std::memory_order_release);
    ++next;
    // The write index is advanced before the doorbell is rung with next - 1, the index of the
    // packet just placed.
    hsa_queue_store_write_index_screlease(queue_, next);
    if (row.ringThroughSignalStore) {
      hsa_signal_store_screlease(queue_->doorbell_signal, static_cast<hsa_signal_value_t>(next - 1));
    } else {
      // Writes the doorbell word directly, bypassing the signal API, to check that a raw store
      // alone wakes the processor.
      auto* doorbell = reinterpret_cast<amd_signal_t*>(queue_->doorbell_signal.handle);
      *doorbell->hardware_doorbell_ptr = next - 1;
    }
    waitDone(done);
    EXPECT_EQ(hsa_queue_load_read_index_scacquire(queue_), next);
  }
  hsa_signal_destroy(done);
}

TEST_F(AqlQueueTest, RingWrapsAroundAFullQueue) {
  hsa_queue_t* small = nullptr;
  ASSERT_EQ(hsa_queue_create(gpus_[1], 64, HSA_QUEUE_TYPE_SINGLE, nullptr, nullptr, UINT32_MAX, UINT32_MAX, &small),
            HSA_STATUS_SUCCESS);
  // Every barrier decrements this signal, so it reaches 0 only after all 200 have completed.
  hsa_signal_t done = makeSignal(200);
  QueueProducer producer(small);
  hsa_barrier_and_packet_t barrier{};
  barrier.header = packetHeader(HSA_PACKET_TYPE_BARRIER_AND);
  barrier.completion_signal = done;
  for (int i = 0; i < 200; ++i) {
    // Spins until packet i has a free slot, meaning i < read index + 64. For example, packet 64
    // waits until the read index reaches 1. 200 packets wrap the 64-slot ring three times and
    // more.
    while (i >= static_cast<int>(hsa_queue_load_read_index_scacquire(small)) + 64) {
    }
    producer.submit(&barrier);
  }
  waitDone(done);
  EXPECT_EQ(hsa_queue_load_read_index_scacquire(small), 200u);
  EXPECT_EQ(hsa_queue_destroy(small), HSA_STATUS_SUCCESS);
  hsa_signal_destroy(done);
}

}  // namespace
}  // namespace qvsim::test

#include "sdma_engine.h"

#include <qvsim/control.h>

#include <algorithm>
#include <cstdio>

#include "foundation/race_annotations.h"
#include "doorbell_wait.h"

namespace qvsim {

namespace {

/// Tells the random delays of the engines apart (random_delay.h).
std::atomic<uint64_t> nextEngine{uint64_t{1} << 32};

/// gfx900, gfx902, gfx904 and gfx90c: the first SDMA generation of gfx9.
bool firstGfx9Engine(const QvsimGpu& gpu) {
  return gpu.gfxMajor == 9 && gpu.gfxMinor == 0 && (gpu.gfxStepping < 5 || gpu.gfxStepping == 12);
}

}  // namespace

SdmaEngine::SdmaEngine(uint32_t* ring, uint64_t ringBytes, SdmaControl* control, const QvsimGpu& gpu)
    : ring(ring), ringDwords(ringBytes / 4), control(control), delays(nextEngine.fetch_add(1)) {
  target.gfxMajor = gpu.gfxMajor;
  target.gfxMinor = gpu.gfxMinor;
  target.gbAddrConfig = gpu.gbAddrConfig;
  target.dwordFills = firstGfx9Engine(gpu);
  minimumDoorbellBytes = firstGfx9Engine(gpu) ? 64 * 4 : 0;
  target.shouldStop = [this] { return stopping.load(std::memory_order_relaxed); };
  target.signalWords = SignalWordFunctions::find();
  // The control words hand packets over in both directions (see run and step).
  QUORVANE_ATOMIC_OBJECT(control->doorbell);
  QUORVANE_ATOMIC_OBJECT(control->writePointer);
  QUORVANE_ATOMIC_OBJECT(control->readPointer);
  QUORVANE_ATOMIC_OBJECT(control->errorReason);
  QUORVANE_ATOMIC_OBJECT(stopping);
  thread = std::thread([this] { run(); });
}

SdmaEngine::~SdmaEngine() {
  stopping = true;
  DoorbellWait::wake(&control->doorbell);
  thread.join();
}

void SdmaEngine::run() {
  uint64_t lastDoorbell = 0;
  DoorbellWait wait(&control->doorbell, &sleepers);
  while (!stopping.load(std::memory_order_relaxed)) {
    uint64_t doorbell = __atomic_load_n(&control->doorbell, __ATOMIC_ACQUIRE);
    if (doorbell != lastDoorbell) {
      if (!failed) checkDoorbell(doorbell, lastDoorbell);
      lastDoorbell = doorbell;
      if (qvsimLogEnabled()) {
        QvsimLogEntry entry{};
        entry.kind = QVSIM_LOG_DOORBELL;
        entry.engine = QVSIM_ENGINE_SDMA;
        entry.queue = reinterpret_cast<uint64_t>(ring);
        entry.position = doorbell;
        qvsimLogAppend(&entry);
      }
    }
    if (failed || doorbell <= readPosition || qvsimQueuePaused(ring)) {
      wait.idle(doorbell);
      continue;
    }
    QUORVANE_HAPPENS_AFTER(&control->doorbell);
    // Under random delays a ring's work starts late (and each completion
    // within it, see step), not each of its packets: a ring may hold tens
    // of thousands of copies.
    delays.pause();
    while (readPosition < doorbell && !failed && !qvsimQueuePaused(ring)) {
      if (!step(doorbell)) return;
    }
    wait.worked();
  }
}

bool SdmaEngine::step(uint64_t doorbell) {
  uint64_t slot = (readPosition / 4) % ringDwords;
  uint32_t header = load(slot);
  if (header == 0) {
    // Zero dwords are one-dword NOPs (the tail of a lapped ring): skip them
    // in one go.
    uint64_t end = std::min(doorbell, readPosition + (ringDwords - slot) * 4);
    while (readPosition < end && load((readPosition / 4) % ringDwords) == 0) readPosition += 4;
    QUORVANE_HAPPENS_BEFORE(&control->readPointer);
    __atomic_store_n(&control->readPointer, readPosition, __ATOMIC_RELEASE);
    return true;
  }
  uint32_t length = sdmaPacketLength(header);
  if (length == 0) {
    fail("unknown packet", header);
    return true;
  }
  if (readPosition + length * 4ull > doorbell) {
    fail("doorbell rung inside a packet", header);
    return true;
  }
  int reason = 0;
  if (qvsimCheckFailure("sdmaPacket", &reason)) {
    fail("injected engine fault", header, reason);
    return true;
  }
  // Under random delays completions come late: the atomic packets that
  // decrement the runtime's signals.
  if ((header & 0xFF) == sdmaOpAtomic) delays.pause();
  uint32_t packet[sdmaMaxPacketDwords];
  uint32_t copied = std::min(length, sdmaMaxPacketDwords);
  for (uint32_t i = 0; i < copied; ++i) packet[i] = load((slot + i) % ringDwords);
  SdmaResult result = executeSdmaPacket(packet, target);
  if (result == SdmaResult::stopped) return false;
  if (result == SdmaResult::invalid) {
    fail("invalid packet fields", header);
    return true;
  }
  logPacket(header, packet, length);
  readPosition += length * 4ull;
  QUORVANE_HAPPENS_BEFORE(&control->readPointer);
  __atomic_store_n(&control->readPointer, readPosition, __ATOMIC_RELEASE);
  return true;
}

void SdmaEngine::checkDoorbell(uint64_t doorbell, uint64_t previous) {
  // The engine sees only the values it polls; several rings between two
  // polls count together, so a short ring shows when nothing follows it at
  // once, as after the last ring of a burst.
  if (minimumDoorbellBytes == 0 || doorbell < previous || doorbell - previous >= minimumDoorbellBytes) return;
  char reason[96];
  std::snprintf(reason, sizeof reason, "doorbell rung with %llu new dwords, fewer than %llu",
                static_cast<unsigned long long>((doorbell - previous) / 4),
                static_cast<unsigned long long>(minimumDoorbellBytes / 4));
  stop(reason);
}

void SdmaEngine::fail(const char* reason, uint32_t header, int64_t errorReason) {
  char text[160];
  std::snprintf(text, sizeof text, "%s (header 0x%08x at byte %llu)", reason, header,
                static_cast<unsigned long long>(readPosition));
  stop(text, errorReason);
}

void SdmaEngine::stop(const char* reason, int64_t errorReason) {
  // A real engine would hang or fault; the simulated one stops this queue
  // and says why, so that a wrong encoding shows up at once.
  std::fprintf(stderr, "qvsim: SDMA queue %p: %s\n", static_cast<void*>(ring), reason);
  __atomic_store_n(&control->errorReason, errorReason != 0 ? errorReason : 1, __ATOMIC_RELEASE);
  failed = true;
}

void SdmaEngine::logPacket(uint32_t header, const uint32_t* dwords, uint32_t count) {
  if (!qvsimLogEnabled()) return;
  QvsimLogEntry entry{};
  entry.kind = QVSIM_LOG_PACKET;
  entry.engine = QVSIM_ENGINE_SDMA;
  entry.queue = reinterpret_cast<uint64_t>(ring);
  entry.position = readPosition;
  entry.opcode = header & 0xFFFF;
  entry.dwordCount = count;
  for (uint32_t i = 0; i < std::min<uint32_t>(count, std::min<uint32_t>(16, sdmaMaxPacketDwords)); ++i)
    entry.dwords[i] = dwords[i];
  qvsimLogAppend(&entry);
}

}  // namespace qvsim

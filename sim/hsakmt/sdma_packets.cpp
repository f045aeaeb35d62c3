// Execution of the SDMA packets the runtime writes: copies (linear and
// sub-window), constant fill, memory poll, atomic, timestamp and cache
// requests. Field layouts follow the engine's packet formats; packets with
// fields the engine cannot honour are refused as invalid rather than guessed.
#include "sdma_packets.h"

#include <dlfcn.h>
#include <qvsim/control.h>
#include <qvsim/signal_words.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "backoff.h"
#include "foundation/race_annotations.h"
#include "memory_ranges.h"

namespace qvsim {
namespace {

uint64_t address64(const uint32_t* low) { return low[0] | static_cast<uint64_t>(low[1]) << 32; }

template <typename T>
T* pointer(uint64_t address) {
  return reinterpret_cast<T*>(address);
}

constexpr uint32_t countMask = 0x3FFFFF;  // 22-bit byte counts

SdmaResult copyLinear(const uint32_t* packet) {
  if (packet[1] & ~countMask) return SdmaResult::invalid;
  uint64_t count = static_cast<uint64_t>(packet[1]) + 1;
  std::memmove(pointer<void>(address64(packet + 5)), pointer<const void>(address64(packet + 3)), count);
  return SdmaResult::done;
}

struct SubWindowSide {
  uint64_t base;
  uint64_t x, y, z;
  uint64_t pitch, slicePitch;  // elements
};

SdmaResult copySubWindow(const uint32_t* packet, uint32_t gfxMajor) {
  uint32_t e = packet[0] >> 29;
  if (e > 4) return SdmaResult::invalid;
  bool gfx12 = gfxMajor >= 12;
  uint32_t xyMask = gfx12 ? 0xFFFF : 0x3FFF;
  uint32_t zMask = gfx12 ? 0x3FFF : 0x7FF;
  uint32_t pitchShift = gfx12 ? 16 : 13;
  uint64_t sliceMask = gfx12 ? 0xFFFFFFFFull : 0xFFFFFFFull;
  auto side = [&](const uint32_t* words) {
    return SubWindowSide{address64(words), words[2] & xyMask, (words[2] >> 16) & xyMask, words[3] & zMask,
                         static_cast<uint64_t>(words[3] >> pitchShift) + 1, (words[4] & sliceMask) + 1};
  };
  SubWindowSide source = side(packet + 1);
  SubWindowSide destination = side(packet + 6);
  uint64_t width = (packet[11] & xyMask) + 1;
  uint64_t height = ((packet[11] >> 16) & xyMask) + 1;
  uint64_t depth = (packet[12] & zMask) + 1;
  uint64_t elementSize = uint64_t(1) << e;
  auto at = [&](const SubWindowSide& s, uint64_t y, uint64_t z) {
    return s.base + (s.x + (s.y + y) * s.pitch + (s.z + z) * s.slicePitch) * elementSize;
  };
  for (uint64_t z = 0; z < depth; ++z)
    for (uint64_t y = 0; y < height; ++y)
      std::memmove(pointer<void>(at(destination, y, z)), pointer<const void>(at(source, y, z)), width * elementSize);
  return SdmaResult::done;
}

/// Zeroes `count` bytes. The whole pages of a fill of shared memory (every
/// allocation is a window of the process's memfd) are removed from their
/// file rather than written: they read as zeros, as written ones would,
/// without each page being allocated first, which a 4 GiB fill pays a
/// million times. Other memory, and pages the fill covers in part, are
/// written.
void zeroFill(uint8_t* destination, uint64_t count) {
  constexpr uint64_t smallestRemoval = 1 << 20;
  uint64_t start = reinterpret_cast<uint64_t>(destination);
  uint64_t first = pageUp(start);
  uint64_t last = pageDown(start + count);
  if (last > first && last - first >= smallestRemoval &&
      madvise(pointer<void>(first), last - first, MADV_REMOVE) == 0) {
    std::memset(destination, 0, first - start);
    std::memset(pointer<void>(last), 0, start + count - last);
    return;
  }
  std::memset(destination, 0, count);
}

SdmaResult constantFill(const uint32_t* packet, bool dwordFills) {
  if (packet[4] & ~countMask) return SdmaResult::invalid;
  uint64_t count = static_cast<uint64_t>(packet[4]) + 1;
  if (dwordFills && ((address64(packet + 1) | count) & 3) != 0) return SdmaResult::invalid;
  uint8_t* destination = pointer<uint8_t>(address64(packet + 1));
  uint32_t value = packet[3];
  // The 32-bit pattern repeats from the packet's first byte.
  uint8_t pattern[4];
  std::memcpy(pattern, &value, 4);
  if (value == 0) {
    zeroFill(destination, count);
    return SdmaResult::done;
  }
  if (pattern[0] == pattern[1] && pattern[1] == pattern[2] && pattern[2] == pattern[3]) {
    std::memset(destination, pattern[0], count);
    return SdmaResult::done;
  }
  // 64 bytes of the pattern at a time (a multiple of 4 keeps its phase).
  uint8_t block[64];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = pattern[i % 4];
  uint64_t at = 0;
  for (; at + sizeof block <= count; at += sizeof block) std::memcpy(destination + at, block, sizeof block);
  std::memcpy(destination + at, block, count - at);
  return SdmaResult::done;
}

bool compare(uint32_t function, uint32_t value, uint32_t reference) {
  switch (function) {
    case 0: return true;
    case 1: return value < reference;
    case 2: return value <= reference;
    case 3: return value == reference;
    case 4: return value != reference;
    case 5: return value >= reference;
    case 6: return value > reference;
    default: return false;
  }
}

SdmaResult pollMemory(const uint32_t* packet, const SdmaTarget& target) {
  uint32_t function = (packet[0] >> 28) & 7;
  if (function > 6) return SdmaResult::invalid;
  bool memoryPoll = packet[0] >> 31;
  // Register polls (cache flush handshakes) have nothing to wait for here.
  if (!memoryPoll) return SdmaResult::done;
  const uint32_t* location = pointer<const uint32_t>(address64(packet + 1) & ~uint64_t(3));
  uint32_t reference = packet[3];
  uint32_t mask = packet[4];
  Backoff backoff(Backoff::signalWait);
  for (;;) {
    const uint32_t seen = __atomic_load_n(location, __ATOMIC_ACQUIRE);
    if (compare(function, seen & mask, reference)) break;
    if (target.shouldStop && target.shouldStop()) return SdmaResult::stopped;
    // The engine reads memory, not a GPU's caches: what an agent withholds
    // from others is stale here.
    if (target.signalWords.polled && qvsimStrictScopes()) target.signalWords.polled(location);
    switch (backoff.next()) {
      case Backoff::Step::spin: cpuRelax(); break;
      case Backoff::Step::yield: sched_yield(); break;
      case Backoff::Step::sleep:
        // On a signal's value the sleep ends as soon as the signal changes.
        if (!target.signalWords.sleepOn ||
            !target.signalWords.sleepOn(location, seen, static_cast<uint64_t>(backoff.sleepFor().count())))
          std::this_thread::sleep_for(backoff.sleepFor());
        break;
    }
  }
  QUORVANE_HAPPENS_AFTER(location);
  return SdmaResult::done;
}

SdmaResult atomic(const uint32_t* packet, const SdmaTarget& target) {
  uint32_t operation = packet[0] >> 25;
  constexpr uint32_t add64 = 0x2F;
  if (operation != add64) return SdmaResult::invalid;
  uint64_t* location = pointer<uint64_t>(address64(packet + 1));
  QUORVANE_HAPPENS_BEFORE(location);
  __atomic_fetch_add(location, address64(packet + 3), __ATOMIC_SEQ_CST);
  QUORVANE_HAPPENS_AFTER(location);
  // A signal completed this way wakes its sleepers, as the engine's
  // interrupt would.
  if (target.signalWords.written) target.signalWords.written(location);
  return SdmaResult::done;
}

SdmaResult timestamp(const uint32_t* packet) {
  constexpr uint32_t globalTimestamp = 2;
  if (((packet[0] >> 8) & 0xFF) != globalTimestamp) return SdmaResult::invalid;
  __atomic_store_n(pointer<uint64_t>(address64(packet + 1)), qvsimGpuTimestamp(), __ATOMIC_RELEASE);
  return SdmaResult::done;
}

}  // namespace

SignalWordFunctions SignalWordFunctions::find() {
  return {reinterpret_cast<qvsim_signal_word_written_t>(dlsym(RTLD_DEFAULT, "qvsimSignalWordWritten")),
          reinterpret_cast<qvsim_sleep_on_signal_word_t>(dlsym(RTLD_DEFAULT, "qvsimSleepOnSignalWord")),
          reinterpret_cast<qvsim_signal_word_polled_t>(dlsym(RTLD_DEFAULT, "qvsimSignalWordPolled"))};
}

uint32_t sdmaPacketLength(uint32_t header) {
  uint32_t op = header & 0xFF;
  uint32_t subOp = (header >> 8) & 0xFF;
  switch (op) {
    case sdmaOpNop: return 1 + ((header >> 16) & 0x3FFF);
    case sdmaOpCopy:
      if (subOp == sdmaCopyLinear) return 7;
      if (subOp == sdmaCopyLinearSubWindow) return 13;
      if (subOp == sdmaCopyTiledSubWindow) return 14;
      return 0;
    case sdmaOpPollRegMem: return 6;
    case sdmaOpAtomic: return 8;
    case sdmaOpConstFill: return 5;
    case sdmaOpTimestamp: return 3;
    case sdmaOpGcrReq: return subOp == 1 ? 5 : 0;
    default: return 0;
  }
}

SdmaResult executeSdmaPacket(const uint32_t* packet, const SdmaTarget& target) {
  uint32_t op = packet[0] & 0xFF;
  uint32_t subOp = (packet[0] >> 8) & 0xFF;
  switch (op) {
    case sdmaOpNop: return SdmaResult::done;
    case sdmaOpCopy:
      if (subOp == sdmaCopyLinear) return copyLinear(packet);
      if (subOp == sdmaCopyLinearSubWindow) return copySubWindow(packet, target.gfxMajor);
      if (subOp == sdmaCopyTiledSubWindow) return executeTiledCopy(packet, target);
      return SdmaResult::invalid;
    case sdmaOpPollRegMem: return pollMemory(packet, target);
    case sdmaOpAtomic: return atomic(packet, target);
    case sdmaOpConstFill: return constantFill(packet, target.dwordFills);
    case sdmaOpTimestamp: return timestamp(packet);
    case sdmaOpGcrReq:
      // Host memory is coherent: cache requests have nothing to do.
      __atomic_thread_fence(__ATOMIC_SEQ_CST);
      return SdmaResult::done;
    default: return SdmaResult::invalid;
  }
}

}  // namespace qvsim

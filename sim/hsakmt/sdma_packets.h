// Decoding and execution of SDMA packets, independent of any ring.
#pragma once

#include <qvsim/signal_words.h>

#include <cstdint>
#include <functional>

namespace qvsim {

/// SDMA opcodes (bits 0-7 of a packet's first dword).
enum SdmaOp : uint32_t {
  sdmaOpNop = 0,
  sdmaOpCopy = 1,
  sdmaOpPollRegMem = 8,
  sdmaOpAtomic = 10,
  sdmaOpConstFill = 11,
  sdmaOpTimestamp = 13,
  sdmaOpGcrReq = 17,
};

/// Sub-ops of sdmaOpCopy (bits 8-15).
enum SdmaCopySubOp : uint32_t {
  sdmaCopyLinear = 0,
  sdmaCopyLinearSubWindow = 4,
  sdmaCopyTiledSubWindow = 5,
};

/// The longest packet the engine copies out of the ring.
constexpr uint32_t sdmaMaxPacketDwords = 14;

/// Length in dwords of the packet starting with `header`, or 0 when the
/// engine does not know the packet.
uint32_t sdmaPacketLength(uint32_t header);

enum class SdmaResult { done, stopped, invalid };

/// The HSA library's functions on signal words (qvsim/signal_words.h), found
/// by name; null where it is not loaded (the engine then only polls).
struct SignalWordFunctions {
  qvsim_signal_word_written_t written = nullptr;
  qvsim_sleep_on_signal_word_t sleepOn = nullptr;
  qvsim_signal_word_polled_t polled = nullptr;

  static SignalWordFunctions find();
};

struct SdmaTarget {
  /// GFX major version of the engine's GPU: gfx12 has its own sub-window layout.
  uint32_t gfxMajor = 9;
  /// With the major version, where a tiled surface's elements lie: the
  /// minor version picks gfx10's pattern set, and the tile configuration
  /// register (GB_ADDR_CONFIG) the XOR modes' layouts.
  uint32_t gfxMinor = 0;
  uint32_t gbAddrConfig = 0;
  /// The engine fills whole dwords only: CONST_FILL needs a dword-aligned
  /// destination and a byte count that is a multiple of 4.
  bool dwordFills = false;
  /// Polled while a packet waits on memory; true ends the wait.
  std::function<bool()> shouldStop;
  /// Found when the engine is made, so that its thread has them from its
  /// start without a lazy lookup shared between engines.
  SignalWordFunctions signalWords;
};

/// Executes one packet (not a NOP) whose dwords are `packet`.
SdmaResult executeSdmaPacket(const uint32_t* packet, const SdmaTarget& target);

/// The tiled sub-window copy (sdma_tiling.cpp).
SdmaResult executeTiledCopy(const uint32_t* packet, const SdmaTarget& target);

}  // namespace qvsim

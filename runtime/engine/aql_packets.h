// Encodings of the AQL packets the compute queues write: barrier-AND packets
// and kernel dispatches (64 bytes each, little-endian).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

#include "hsa/aql_packet.h"

namespace quorvane::Graph::aql {

inline constexpr std::uint32_t packetBytes = 64;
/// Dependency signals one barrier-AND packet carries.
inline constexpr std::uint32_t barrierSignalCount = 5;

inline constexpr std::uint16_t barrierBit = 1u << HSA_PACKET_HEADER_BARRIER;

/// Waits for its signals after every earlier packet of the queue; no fences.
inline constexpr std::uint16_t plainBarrierHeader = HSA_PACKET_TYPE_BARRIER_AND | barrierBit;

/// A barrier that carries the last pending signals and completes a signal,
/// with a release fence. It keeps the barrier bit: the signals of earlier work
/// on this same queue are never among its dependencies (same-queue order is
/// left to the barrier bit), so without it the completion could be signalled
/// while that earlier work still runs.
constexpr std::uint16_t mergedCompletionHeader(std::uint32_t releaseScope) {
  return static_cast<std::uint16_t>(((releaseScope << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE) & 0xF800) |
                                    plainBarrierHeader);
}

/// A barrier without dependency signals that completes a signal with both
/// fences.
constexpr std::uint16_t fencedCompletionHeader(std::uint32_t acquireScope, std::uint32_t releaseScope) {
  return static_cast<std::uint16_t>(plainBarrierHeader +
                                    (((releaseScope << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE) |
                                      (acquireScope << HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE)) &
                                     0xFE00));
}

/// A kernel dispatch: ordered after the queue's earlier packets, with fences.
constexpr std::uint16_t dispatchHeader(std::uint32_t acquireScope, std::uint32_t releaseScope) {
  return static_cast<std::uint16_t>((HSA_PACKET_TYPE_KERNEL_DISPATCH | barrierBit) +
                                    (((releaseScope << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE) |
                                      (acquireScope << HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE)) &
                                     0xFE00));
}

/// Dimensions of a dispatch: 3 when any z extent is not 1, else 2 when any y
/// extent is not 1, else 1.
constexpr std::uint16_t dispatchDimensions(std::uint32_t blockY, std::uint32_t blockZ, std::uint32_t gridY,
                                           std::uint32_t gridZ) {
  if (gridZ != 1 || blockZ != 1) return 3;
  if (gridY != 1 || blockY != 1) return 2;
  return 1;
}

/// Stores the packet's first dword last, with release order: the packet
/// processor takes a slot once its header is valid, and must then see the
/// rest of the packet.
inline void storePacket(void* slot, const void* packet) {
  auto* bytes = static_cast<unsigned char*>(slot);
  std::memcpy(bytes + 4, static_cast<const unsigned char*>(packet) + 4, packetBytes - 4);
  std::uint32_t first;
  std::memcpy(&first, packet, 4);
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes)).store(first, std::memory_order_release);
}

/// Writes a barrier-AND packet; `signals` holds at most five handles.
inline void writeBarrier(void* slot, std::uint16_t header, std::span<const std::uint64_t> signals,
                         std::uint64_t completionSignal) {
  hsa_barrier_and_packet_t packet{};
  packet.header = header;
  for (std::size_t i = 0; i < signals.size() && i < barrierSignalCount; ++i)
    packet.dep_signal[i].handle = signals[i];
  packet.completion_signal.handle = completionSignal;
  storePacket(slot, &packet);
}

} // namespace quorvane::Graph::aql

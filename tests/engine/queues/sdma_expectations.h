// The SDMA packets the tests expect, built dword by dword from the engine's
// formats, and the logged packets in the same form.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/event.h"
#include "qvsim/control.h"

namespace quorvane::Graph::test {

using Dwords = std::vector<std::uint32_t>;
using PacketList = std::vector<Dwords>;

// Packets carry 64-bit addresses as two dwords, low first: 0x100000010 gives lo 0x10 and hi 0x1.
inline std::uint32_t lo(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
inline std::uint32_t hi(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }
inline std::uint64_t addressOf(const volatile void* p) { return reinterpret_cast<std::uint64_t>(p); }

// The poll reads the event's value word, so its address comes from e.value and not from the signal
// handle.
inline Dwords pollPacket(const Event& e) {
  return {0xC0000008, lo(addressOf(e.value)), hi(addressOf(e.value)), 1, 0xFFFFFFFF, 0x0FFF0004};
}
// The timestamp is written at the signal handle plus offset, so one event can take more than one
// stamp.
inline Dwords timestampPacket(const Event& e, std::uint64_t offset) {
  return {0x0000020D, lo(e.signal.handle + offset), hi(e.signal.handle + offset)};
}
inline Dwords gfx9PollPacket() { return {0x00000008, 0, 0x80000000, 0, 0, 0}; }
inline Dwords gcrStartPacket() { return {0x00000111, 0, 0xC3C00000, 0, 0}; }
inline Dwords gcrEndPacket() { return {0x00000111, 0, 0x80400000, 0, 0}; }
// Packets store the count minus one: copying 4 units puts 3 in the second dword; fillPacket does
// the same in its last dword.
inline Dwords copyPacket(std::uint64_t count, std::uint64_t source, std::uint64_t destination) {
  return {0x00000001, lo(count - 1), 0, lo(source), hi(source), lo(destination), hi(destination)};
}
inline Dwords fillPacket(std::uint64_t destination, std::uint32_t value, std::uint64_t count) {
  return {0x0000000B, lo(destination), hi(destination), value, lo(count - 1)};
}
inline Dwords atomicPacket(const Event& e) {
  return {0x5E00000A, lo(addressOf(e.value)), hi(addressOf(e.value)), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0};
}

/// The logged packets' dwords (the log keeps at most 16 of each).
inline PacketList dwordsOf(const std::vector<QvsimLogEntry>& entries) {
  // The log keeps at most 16 dwords per entry, so a longer packet comes back as only its first 16
  // and must be compared that way.
  PacketList packets;
  for (const QvsimLogEntry& entry : entries)
    packets.emplace_back(entry.dwords, entry.dwords + (entry.dwordCount < 16 ? entry.dwordCount : 16));
  return packets;
}

} // namespace quorvane::Graph::test

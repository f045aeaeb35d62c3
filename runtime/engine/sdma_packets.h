// Encodings of the SDMA packets the SDMA queues write (dwords, little-endian;
// op in bits 0-7, sub-op in bits 8-15).
#pragma once

#include <cstdint>

namespace quorvane::Graph::sdma {

inline constexpr std::uint32_t nopHeaderCountShift = 16;

inline constexpr std::uint32_t pollDwords = 6;
inline constexpr std::uint32_t gcrDwords = 5;
inline constexpr std::uint32_t timestampDwords = 3;
inline constexpr std::uint32_t copyLinearDwords = 7;
inline constexpr std::uint32_t copySubWindowDwords = 13;
inline constexpr std::uint32_t copyTiledDwords = 14;
inline constexpr std::uint32_t constFillDwords = 5;
inline constexpr std::uint32_t atomicDwords = 8;

/// Largest byte count of one linear copy: 0x3FFFE0 (4 MiB less 32 bytes).
inline constexpr std::uint64_t copyLinearChunk = 0x3FFFE0;
/// Largest byte count of one constant fill: 4 MiB.
inline constexpr std::uint64_t constFillChunk = 0x400000;
/// The tiled sub-window copy's x, y, width and height fields, those of the
/// surface and the linear side's pitch in elements hold 14 bits: it reaches
/// this many elements across and down.
inline constexpr std::uint64_t copyTiledReach = 0x4000;

/// Memory poll of an event's value (op 8, memory poll, retry count 0xFFF,
/// interval 4). The engine compares the low dword with "not equal" to the
/// armed value 1: an event is armed with exactly 1 and only falls from there,
/// so the wait ends at 0 and also below it, as the value rule says. A test
/// for "equal to 0" would never end for a value driven below 0 and would
/// stall the ring for good.
inline constexpr std::uint32_t pollEventHeader = 0xC0000008;
inline constexpr std::uint32_t pollEventReference = 1;
inline constexpr std::uint32_t pollEventMask = 0xFFFFFFFF;
inline constexpr std::uint32_t pollEventRetry = 0x0FFF0004;

/// Each command on gfx9 starts with this register poll (a flush handshake).
inline constexpr std::uint32_t gfx9Poll[pollDwords] = {0x00000008, 0, 0x80000000, 0, 0, 0};
/// Cache maintenance on gfx10 and later around each command.
inline constexpr std::uint32_t gcrStart[gcrDwords] = {0x00000111, 0, 0xC3C00000, 0, 0};
inline constexpr std::uint32_t gcrEnd[gcrDwords] = {0x00000111, 0, 0x80400000, 0, 0};

inline constexpr std::uint32_t timestampHeader = 0x0000020D;
inline constexpr std::uint32_t copyLinearHeader = 0x00000001;
inline constexpr std::uint32_t copySubWindowHeader = 0x00000401;
inline constexpr std::uint32_t copyTiledHeader = 0x00000501;
inline constexpr std::uint32_t constFillHeader = 0x0000000B;
/// Atomic 64-bit add (operation 0x2F in bits 25-31).
inline constexpr std::uint32_t atomicAddHeader = 0x5E00000A;

inline constexpr std::uint32_t low(std::uint64_t value) { return static_cast<std::uint32_t>(value); }
inline constexpr std::uint32_t high(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }

/// A NOP whose header makes the engine skip `skipped` following dwords.
constexpr std::uint32_t nopHeader(std::uint32_t skipped) { return skipped << nopHeaderCountShift; }

inline void writePollEvent(std::uint32_t* p, std::uint64_t valueAddress) {
  p[0] = pollEventHeader;
  p[1] = low(valueAddress);
  p[2] = high(valueAddress);
  p[3] = pollEventReference;
  p[4] = pollEventMask;
  p[5] = pollEventRetry;
}

inline void writeTimestamp(std::uint32_t* p, std::uint64_t address) {
  p[0] = timestampHeader;
  p[1] = low(address);
  p[2] = high(address);
}

/// `count` bytes, at most copyLinearChunk.
inline void writeCopyLinear(std::uint32_t* p, std::uint64_t count, std::uint64_t source, std::uint64_t destination) {
  p[0] = copyLinearHeader;
  p[1] = low(count - 1);
  p[2] = 0;
  p[3] = low(source);
  p[4] = high(source);
  p[5] = low(destination);
  p[6] = high(destination);
}

/// `count` bytes, at most constFillChunk.
inline void writeConstFill(std::uint32_t* p, std::uint64_t destination, std::uint32_t value, std::uint64_t count) {
  p[0] = constFillHeader;
  p[1] = low(destination);
  p[2] = high(destination);
  p[3] = value;
  p[4] = low(count - 1);
}

/// Adds -1 to the 64-bit value at `valueAddress`: an event's completion.
inline void writeAtomicDecrement(std::uint32_t* p, std::uint64_t valueAddress) {
  p[0] = atomicAddHeader;
  p[1] = low(valueAddress);
  p[2] = high(valueAddress);
  p[3] = 0xFFFFFFFF;
  p[4] = 0xFFFFFFFF;
  p[5] = 0;
  p[6] = 0;
  p[7] = 0;
}

} // namespace quorvane::Graph::sdma

// What the simulated engines ran, from the simulator's log of executed
// packets and doorbell writes: for tests that show that a refused call
// reached no engine, or which engine a call's work took.
#pragma once

#include <cstdint>
#include <vector>

#include <qvsim/control.h>

namespace quorvane::test {

/// The SDMA tiled sub-window copy: op 1, sub-op 5.
inline constexpr std::uint32_t sdmaTiledCopy = 0x0501;
/// The AQL packet type of a kernel dispatch.
inline constexpr std::uint32_t aqlKernelDispatch = 2;

/// Keeps every packet and doorbell write from now on, and nothing before.
inline void startEngineLog() {
  qvsimLogEnable(1);
  qvsimLogClear();
}

/// The entries since startEngineLog.
inline std::vector<QvsimLogEntry> engineLog() {
  std::vector<QvsimLogEntry> entries(65536);
  entries.resize(qvsimLogRead(entries.data(), entries.size()));
  return entries;
}

/// The packets of one engine with one opcode (SDMA: op | sub-op << 8; AQL:
/// the packet type).
inline unsigned packetsOf(const std::vector<QvsimLogEntry>& entries, std::uint32_t engine, std::uint32_t opcode) {
  unsigned count = 0;
  for (const QvsimLogEntry& entry : entries)
    count += entry.kind == QVSIM_LOG_PACKET && entry.engine == engine && entry.opcode == opcode;
  return count;
}

} // namespace quorvane::test

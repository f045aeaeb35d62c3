// A small number per live thread, for structures sharded by thread.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

namespace quorvane {

/// Slots handed out before threads start sharing them.
inline constexpr std::uint32_t threadSlotCount = 256;

/// The calling thread's slot: the lowest number no other live thread holds,
/// taken on the thread's first call and given back when it exits. So while
/// at most N threads use a structure with N or more shards, each indexes a
/// shard of its own (`currentThreadSlot() % shards`) and no two of them
/// write one cache line. Past `threadSlotCount` live threads, and on a
/// thread whose slot was already given back at exit, slots are shared:
/// sharding stays correct, only slower.
QUORVANE_EXPORT std::uint32_t currentThreadSlot() noexcept;

} // namespace quorvane

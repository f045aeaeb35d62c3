#include "foundation/handle_store.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include "foundation/api_error.h"

namespace quorvane {
namespace handle_store {

Arena arena;

namespace {

/// Address space reserved for handle objects: far more than the objects a
/// process keeps at once (whose slots it reuses), and nothing is committed
/// before it is used. Where address space is limited (an address-space
/// rlimit, valgrind) smaller reservations are tried, down to the least.
constexpr std::uintptr_t wantedReservedBytes = std::uintptr_t{1} << 36;
constexpr std::uintptr_t leastReservedBytes = std::uintptr_t{1} << 28;
/// Committed at a time; a pool takes whole chunks.
constexpr std::uintptr_t chunkBytes = std::uintptr_t{1} << 18;
/// Pools of distinct (kind, slot size); the graph node classes take the most.
constexpr std::size_t maxPools = 64;
/// A pool reuses its freed slots only once this many bytes of them are
/// free, so that a destroyed handle stays refused for a while.
constexpr std::uintptr_t quarantineBytes = std::uintptr_t{1} << 18;
constexpr std::size_t minQuarantineSlots = 64;

/// The slots of one kind and size. A free slot keeps the next free slot's
/// address in its object bytes.
struct Pool {
  HandleKind kind{};
  std::size_t stride = 0;
  /// From the slot's start to the object.
  std::size_t objectOffset = 0;
  std::uintptr_t cursor = 0;
  std::uintptr_t chunkEnd = 0;
  std::uintptr_t oldestFree = 0;
  std::uintptr_t newestFree = 0;
  std::size_t freeCount = 0;
  std::size_t quarantine = 0;
  /// A freed slot taken off the free list for the next object (0: none).
  std::uintptr_t reuseNext = 0;
};

struct Store {
  std::mutex mutex;
  /// Bytes of the arena reserved, and committed so far.
  std::uintptr_t reserved = 0;
  std::uintptr_t committed = 0;
  Pool pools[maxPools];
  std::size_t poolCount = 0;
};

Store& store() {
  static Store* instance = new Store();  // used until the process ends
  return *instance;
}

std::atomic<std::uint64_t>& tagAt(std::uintptr_t object) {
  return *reinterpret_cast<std::atomic<std::uint64_t>*>(object - 8);
}
std::uint64_t& poolNumberAt(std::uintptr_t object) { return *reinterpret_cast<std::uint64_t*>(object - 16); }
std::uintptr_t& nextFreeAt(std::uintptr_t object) { return *reinterpret_cast<std::uintptr_t*>(object); }

[[noreturn]] void refuseFull() {
  throw ApiError(cudaErrorMemoryAllocation, "%s", "The handle objects' address space is exhausted");
}

/// Store mutex held.
void reserveArena(Store& state) {
  if (arena.base.load(std::memory_order_relaxed)) return;
  for (std::uintptr_t bytes = wantedReservedBytes; bytes >= leastReservedBytes; bytes /= 4) {
    void* range = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) continue;
    state.reserved = bytes;
    arena.base.store(reinterpret_cast<std::uintptr_t>(range), std::memory_order_relaxed);
    return;
  }
  refuseFull();
}

/// Commits `bytes` more of the arena; their start, or 0 when it is full.
/// Store mutex held.
std::uintptr_t commitChunk(Store& state, std::uintptr_t bytes) {
  reserveArena(state);
  if (state.reserved - state.committed < bytes) return 0;
  const std::uintptr_t start = arena.base.load(std::memory_order_relaxed) + state.committed;
  if (::mprotect(reinterpret_cast<void*>(start), bytes, PROT_READ | PROT_WRITE) != 0) return 0;
  state.committed += bytes;
  // Published after the pages are readable: a checker that sees the new
  // limit may read any tag below it.
  arena.objectLimit.store(state.committed - headerBytes, std::memory_order_release);
  return start;
}

Pool& poolFor(Store& state, HandleKind kind, std::size_t size, std::size_t alignment) {
  const std::size_t slotAlignment = std::max<std::size_t>(alignment, headerBytes);
  const std::size_t objectOffset = std::max<std::size_t>(slotAlignment, headerBytes);
  const std::size_t used = objectOffset + std::max<std::size_t>(size, sizeof(std::uintptr_t));
  const std::size_t stride = (used + slotAlignment - 1) & ~(slotAlignment - 1);
  for (std::size_t i = 0; i < state.poolCount; ++i) {
    Pool& pool = state.pools[i];
    if (pool.kind == kind && pool.stride == stride && pool.objectOffset == objectOffset) return pool;
  }
  if (state.poolCount == maxPools) refuseFull();
  Pool& pool = state.pools[state.poolCount++];
  pool.kind = kind;
  pool.stride = stride;
  pool.objectOffset = objectOffset;
  pool.quarantine = std::max<std::size_t>(minQuarantineSlots, quarantineBytes / stride);
  return pool;
}

/// A slot's object address: the slot kept for the next object, else the
/// oldest free slot once enough are free, else a new one, else any free
/// one. Store mutex held.
std::uintptr_t takeSlot(Store& state, Pool& pool) {
  auto takeFree = [&pool] {
    const std::uintptr_t object = pool.oldestFree;
    pool.oldestFree = nextFreeAt(object);
    if (--pool.freeCount == 0) pool.newestFree = 0;
    return object;
  };
  if (pool.reuseNext) return std::exchange(pool.reuseNext, 0);
  if (pool.freeCount > pool.quarantine) return takeFree();
  if (pool.chunkEnd - pool.cursor < pool.stride) {
    const std::uintptr_t bytes = (pool.stride + chunkBytes - 1) & ~(chunkBytes - 1);
    const std::uintptr_t chunk = commitChunk(state, bytes);
    if (!chunk) {
      if (pool.freeCount) return takeFree();
      refuseFull();
    }
    pool.cursor = chunk;
    pool.chunkEnd = chunk + bytes;
  }
  const std::uintptr_t object = pool.cursor + pool.objectOffset;
  pool.cursor += pool.stride;
  poolNumberAt(object) = static_cast<std::uint64_t>(&pool - state.pools);
  return object;
}

} // namespace
} // namespace handle_store

void* allocateHandleObject(HandleKind kind, std::size_t size, std::size_t alignment) {
  using namespace handle_store;
  Store& state = store();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::uintptr_t object = takeSlot(state, poolFor(state, kind, size, alignment));
  std::atomic<std::uint64_t>& tag = tagAt(object);
  const std::uint64_t generation = tag.load(std::memory_order_relaxed) >> generationShift;
  tag.store(liveTag(object, kind, generation), std::memory_order_release);
  return reinterpret_cast<void*>(object);
}

void freeHandleObject(void* pointer) noexcept {
  using namespace handle_store;
  if (!pointer) return;
  const auto object = reinterpret_cast<std::uintptr_t>(pointer);
  Store& state = store();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::atomic<std::uint64_t>& tag = tagAt(object);
  // A new generation: a value that named the old object names nothing now.
  const std::uint64_t generation = ((tag.load(std::memory_order_relaxed) >> generationShift) + 1) & 0xFFFF;
  tag.store(generation << generationShift, std::memory_order_release);
  Pool& pool = state.pools[poolNumberAt(object)];
  nextFreeAt(object) = 0;
  if (pool.newestFree)
    nextFreeAt(pool.newestFree) = object;
  else
    pool.oldestFree = object;
  pool.newestFree = object;
  ++pool.freeCount;
}

bool reuseFreedSlotNext(const void* pointer) noexcept {
  using namespace handle_store;
  const auto object = reinterpret_cast<std::uintptr_t>(pointer);
  // Any word of the committed arena can be read; only a slot found on its
  // pool's free list is taken.
  if (!findTag(object)) return false;
  Store& state = store();
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::uint64_t poolNumber = poolNumberAt(object);
  if (poolNumber >= state.poolCount) return false;
  Pool& pool = state.pools[poolNumber];
  if (pool.reuseNext) return false;
  std::uintptr_t before = 0;
  std::uintptr_t slot = pool.oldestFree;
  while (slot && slot != object) {
    before = slot;
    slot = nextFreeAt(slot);
  }
  if (!slot) return false;
  (before ? nextFreeAt(before) : pool.oldestFree) = nextFreeAt(object);
  if (pool.newestFree == object) pool.newestFree = before;
  --pool.freeCount;
  pool.reuseNext = object;
  return true;
}

void refuseHandle(const char* argument, HandleKind kind) {
  static constexpr const char* kindNames[] = {
      "",       "stream",     "event",             "graph",       "graph node",          "executable graph",
      "user object", "module", "link state", "allocation handle", "memory pool", "resource descriptor",
      "graphics resource", "NVTX domain", "texture reference", "runtime-compilation program",
  };
  static_assert(std::size(kindNames) == static_cast<std::size_t>(HandleKind::rtcProgram) + 1);
  throw ApiError(cudaErrorInvalidResourceHandle, "`%s` is not a live %s", argument,
                 kindNames[static_cast<std::size_t>(kind)]);
}

bool retireHandle(const void* object, HandleKind kind) noexcept {
  using namespace handle_store;
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  std::atomic<std::uint64_t>* tag = findTag(address);
  if (!tag) return false;
  std::uint64_t current = tag->load(std::memory_order_relaxed);
  do {
    if (((current ^ liveTag(address, kind, 0)) & addressMask) != 0) return false;
  } while (!tag->compare_exchange_weak(current, current & ~addressMask, std::memory_order_acq_rel));
  return true;
}

} // namespace quorvane

// The device library's copy, fill and conversion kernels compiled for the
// host: each twin runs the same work-item body as the GPU kernel over the
// dispatch's grid, reading its ids from the simulator and its record and
// launch sizes from the argument segment, as the kernel does. Copies and
// fills run a whole dispatch's runs of units at once (dispatch_runs.h).
#include "twins.h"

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <qvsim/kernel_twin.h>

#include "../kernels/bodies.h"
#include "../kernels/kernel_shapes.h"
#include "../kernels/tiled_copy_body.h"
#include "dispatch_runs.h"

namespace quorvane::devlib {
namespace {

/// The simulator's functions, looked up once; null without the simulator.
struct Simulator {
  decltype(&qvsimRunGrid) runGrid = nullptr;
  decltype(&qvsimCurrentWorkItem) currentWorkItem = nullptr;
  decltype(&qvsimKernelTwinKeyFromCodeObject) keyFromCodeObject = nullptr;
  decltype(&qvsimRegisterKernelTwinForKey) registerForKey = nullptr;

  // True only when all four symbols were found; with any one missing, registerTwin registers
  // nothing, so no twin is ever called without the simulator.
  bool present() const { return runGrid && currentWorkItem && keyFromCodeObject && registerForKey; }
};

const Simulator& simulator() {
  // Looked up once per process on first call (a function-local static), through the symbols
  // already loaded globally, so the library needs no link-time dependency on the simulator; each
  // symbol not found stays null.
  static const Simulator found = [] {
    Simulator functions;
    functions.runGrid = reinterpret_cast<decltype(&qvsimRunGrid)>(dlsym(RTLD_DEFAULT, "qvsimRunGrid"));
    functions.currentWorkItem =
        reinterpret_cast<decltype(&qvsimCurrentWorkItem)>(dlsym(RTLD_DEFAULT, "qvsimCurrentWorkItem"));
    functions.keyFromCodeObject = reinterpret_cast<decltype(&qvsimKernelTwinKeyFromCodeObject)>(
        dlsym(RTLD_DEFAULT, "qvsimKernelTwinKeyFromCodeObject"));
    functions.registerForKey = reinterpret_cast<decltype(&qvsimRegisterKernelTwinForKey)>(
        dlsym(RTLD_DEFAULT, "qvsimRegisterKernelTwinForKey"));
    return functions;
  }();
  return found;
}

// Valid only while the simulator runs a grid, since it dereferences the current work item without
// a check; the hidden block is located past the record by hiddenBlockOffset of the record's size,
// as for the kernel.
template <typename Record> WorkItem currentItem(const void* kernarg) {
  const qvsim_work_item_t& item = *simulator().currentWorkItem();
  return {{item.local_id[0], item.local_id[1], item.local_id[2]},
          {item.group_id[0], item.group_id[1], item.group_id[2]},
          reinterpret_cast<const HiddenBlock*>(static_cast<const unsigned char*>(kernarg) +
                                               hiddenBlockOffset(sizeof(Record)))};
}

// Copies the bytes out, so the argument segment need not be aligned for Record or hold an object
// of that type.
template <typename Record> Record readRecord(const void* kernarg) {
  Record record;
  __builtin_memcpy(&record, kernarg, sizeof record);
  return record;
}

// The per-work-item body that runGrid calls for each item of a grid that copyDispatch cannot run
// as whole runs; the shape's alignment, access width and granularity are fixed at compile time by
// the table entry.
template <unsigned Shape, unsigned D, unsigned X> void copyItemTwin(const void* kernarg, void*) {
  constexpr AccessShape shape = copyShapes[Shape];
  copyItem<shape.alignment, shape.accessBytes, shape.granularity, D, X>(readRecord<CopyRecord>(kernarg),
                                                                        currentItem<CopyRecord>(kernarg));
}

template <unsigned Shape, unsigned D, unsigned X> void fillItemTwin(const void* kernarg, void*) {
  constexpr AccessShape shape = fillShapes[Shape];
  fillItem<shape.alignment, shape.accessBytes, shape.granularity, D, X>(readRecord<FillRecord>(kernarg),
                                                                        currentItem<FillRecord>(kernarg));
}

void convertItemTwin(const void* kernarg, void*) { convertItem(readRecord<ConvertRecord>(kernarg)); }

template <unsigned Log2ElementSize, bool ToLinear> void tiledCopyItemTwin(const void* kernarg, void*) {
  tiledCopyItem<Log2ElementSize, ToLinear>(readRecord<TiledCopyRecord>(kernarg), currentItem<TiledCopyRecord>(kernarg));
}

/// The per-mode tiled copy of a layout that the kernel has built in and its
/// registration hands the twin.
template <unsigned Log2ElementSize, bool ToLinear> void perModeTiledCopyItemTwin(const void* kernarg, void* layout) {
  // The layout arrives as the twin's user data, which perModeTwinData made a pointer into
  // LayoutStore, so it outlives every dispatch.
  tiledCopyItem<Log2ElementSize, ToLinear>(readRecord<PerModeTiledCopyRecord>(kernarg),
                                           *static_cast<const TiledLayout*>(layout),
                                           currentItem<PerModeTiledCopyRecord>(kernarg));
}

void nothingTwin(const void*, void*) {}

/// The layouts per-mode twins have been registered with, each once, at
/// addresses the simulator keeps as the twins' data. Never destroyed: a
/// dispatch may still read one while the process exits.
class LayoutStore {
public:
  static LayoutStore& instance() {
    static LayoutStore* store = new LayoutStore();
    return *store;
  }

  /// The store's copy of `layout`, made on first sight.
  const TiledLayout* copyOf(const TiledLayout& layout) {
    std::lock_guard lock(mutex_);
    // An equal layout already stored is returned instead of a new copy, so equal layouts give one
    // pointer; set nodes never move, so the address stays valid as later layouts are added.
    return &*layouts_.insert(layout).first;
  }

private:
  struct Order {
    bool operator()(const TiledLayout& a, const TiledLayout& b) const {
      // Layouts are equal only when their terms match byte for byte and count, s and t match as
      // well; the terms decide the order first.
      if (const int terms = std::memcmp(a.terms, b.terms, sizeof a.terms)) return terms < 0;
      return std::tuple(a.count, a.s, a.t) < std::tuple(b.count, b.s, b.t);
    }
  };

  std::mutex mutex_;
  std::set<TiledLayout, Order> layouts_;
};

template <qvsim_work_item_fn_t item>
void runDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_s* packet, void* userData) {
  // The simulator walks the packet's grid, calling `item` for each work item with the argument
  // segment and the registration's user data.
  simulator().runGrid(packet, kernarg, item, userData);
}

template <typename Record> HiddenBlock readHidden(const void* kernarg) {
  HiddenBlock hidden;
  __builtin_memcpy(&hidden, static_cast<const unsigned char*>(kernarg) + hiddenBlockOffset(sizeof(Record)),
                   sizeof hidden);
  return hidden;
}

template <unsigned Shape, unsigned D, unsigned X>
void copyDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_s* packet, void* userData) {
  // A dispatch that hasWholeGrid rejects runs item by item through the simulator; any other is
  // copied here in one pass over all of its runs of units.
  if (!hasWholeGrid(*packet)) return runDispatch<&copyItemTwin<Shape, D, X>>(kernarg, packet, userData);
  constexpr AccessShape shape = copyShapes[Shape];
  constexpr unsigned A = shape.alignment, B = shape.accessBytes, C = shape.granularity;
  const CopyRecord record = readRecord<CopyRecord>(kernarg);
  // The row is cut into units of B bytes, rounded up: a width of 10 with B = 4 gives 3 units, the
  // last covering 2 bytes. Each callback gives a row y, a slice z and one run of those units.
  forEachDispatchRun<D, X>(
      *packet, readHidden<CopyRecord>(kernarg), (record.width + B - 1) / B, record.height, record.depth,
      [&](std::uint64_t y, std::uint64_t z, const UnitRun& run) {
        // Row addresses come from the pitches of each side, so source and destination may be laid
        // out differently.
        const CopyRowAccess row{
            reinterpret_cast<unsigned char*>(record.destination + z * record.destinationSlicePitch +
                                             y * record.destinationPitch),
            reinterpret_cast<const unsigned char*>(record.source + z * record.sourceSlicePitch +
                                                   y * record.sourcePitch)};
        accessRun<A, B, C>(run, record.width, row, [&](std::uint64_t offset, std::uint64_t bytes) {
          // memmove, not memcpy, so overlapping source and destination ranges still copy as if
          // through a temporary.
          __builtin_memmove(row.destination + offset, row.source + offset, bytes);
        });
      });
}

template <unsigned Shape, unsigned D, unsigned X>
void fillDispatch(const void* kernarg, const hsa_kernel_dispatch_packet_s* packet, void* userData) {
  if (!hasWholeGrid(*packet)) return runDispatch<&fillItemTwin<Shape, D, X>>(kernarg, packet, userData);
  constexpr AccessShape shape = fillShapes[Shape];
  constexpr unsigned A = shape.alignment, B = shape.accessBytes, C = shape.granularity;
  const FillRecord record = readRecord<FillRecord>(kernarg);
  // Built once per dispatch from the fill value and reused for every row and run.
  const UnitPattern<B, A> pattern(record.value);
  forEachDispatchRun<D, X>(
      *packet, readHidden<FillRecord>(kernarg), (record.width + B - 1) / B, record.height, record.depth,
      [&](std::uint64_t y, std::uint64_t z, const UnitRun& run) {
        const FillRowAccess row{
            reinterpret_cast<unsigned char*>(record.destination + z * record.slicePitch + y * record.pitch),
            record.value};
        // The store keeps the pattern's phase relative to the row start through the byte offset
        // accessRun passes.
        accessRun<A, B, C>(run, record.width, row, [&](std::uint64_t offset, std::uint64_t bytes) {
          pattern.store(row.destination + offset, bytes);
        });
      });
}

template <unsigned Shape, unsigned D, unsigned Wave> TwinFunction copyEntry() {
  // X is fixed at compile time from the dimension count and wave size by blockStrideX, so each
  // entry is a distinct instantiation.
  return &copyDispatch<Shape, D, blockStrideX(D, Wave)>;
}
template <unsigned Shape, unsigned D, unsigned Wave> TwinFunction fillEntry() {
  return &fillDispatch<Shape, D, blockStrideX(D, Wave)>;
}

template <unsigned Wave> const auto copyTwins = []<std::size_t... index>(std::index_sequence<index...>) {
  // Entry i is shape i / maxDimensions with i % maxDimensions + 1 dimensions, so a kernel index
  // counts dimensions fastest within each shape.
  return std::array<TwinFunction, sizeof...(index)>{copyEntry<index / maxDimensions, index % maxDimensions + 1, Wave>()...};
}(std::make_index_sequence<copyShapeCount * maxDimensions>{});

template <unsigned Wave> const auto fillTwins = []<std::size_t... index>(std::index_sequence<index...>) {
  return std::array<TwinFunction, sizeof...(index)>{fillEntry<index / maxDimensions, index % maxDimensions + 1, Wave>()...};
}(std::make_index_sequence<fillShapeCount * maxDimensions>{});

/// The generic or per-mode tiled copy of 2^E-byte elements.
template <bool PerMode, unsigned E, bool ToLinear> constexpr TwinFunction tiledCopyEntry() {
  if constexpr (PerMode)
    return &runDispatch<&perModeTiledCopyItemTwin<E, ToLinear>>;
  else
    return &runDispatch<&tiledCopyItemTwin<E, ToLinear>>;
}

/// By log2ElementSize * 2 + toLinear.
template <bool PerMode> const auto tiledCopyTwins = []<std::size_t... index>(std::index_sequence<index...>) {
  // Ten entries, element sizes 2^0 to 2^4 bytes, each in both directions: index 7 is 8-byte
  // elements with toLinear set.
  return std::array<TwinFunction, sizeof...(index)>{tiledCopyEntry<PerMode, index / 2, index % 2 != 0>()...};
}(std::make_index_sequence<10>{});

} // namespace

TwinFunction copyTwin(unsigned kernelIndex, unsigned waveSize) {
  // Any wave size other than 64 takes the 32-wide table; an index past the table throws
  // std::out_of_range from at().
  return waveSize == 64 ? copyTwins<64>.at(kernelIndex) : copyTwins<32>.at(kernelIndex);
}

TwinFunction fillTwin(unsigned kernelIndex, unsigned waveSize) {
  return waveSize == 64 ? fillTwins<64>.at(kernelIndex) : fillTwins<32>.at(kernelIndex);
}

TwinFunction convertTwin() { return &runDispatch<&convertItemTwin>; }

TwinFunction tiledCopyTwin(unsigned log2ElementSize, bool toLinear) {
  // log2ElementSize 4 with toLinear gives index 9, the last; 5 or more throws std::out_of_range.
  return tiledCopyTwins<false>.at(log2ElementSize * 2 + (toLinear ? 1 : 0));
}

TwinFunction perModeTiledCopyTwin(unsigned log2ElementSize, bool toLinear) {
  return tiledCopyTwins<true>.at(log2ElementSize * 2 + (toLinear ? 1 : 0));
}

const void* perModeTwinData(const TiledLayout& layout) { return LayoutStore::instance().copyOf(layout); }

TwinFunction emptyTwin() { return &runDispatch<&nothingTwin>; }

bool registerTwin(const void* image, std::size_t size, const char* name, TwinFunction twin, const void* userData) {
  const Simulator& functions = simulator();
  // Without the simulator there is nothing to register with, which is not a failure, so true is
  // returned.
  if (!functions.present()) return true;
  qvsim_kernel_twin_key_t key{};
  // A non-zero result means no key was made for `name` in this image; the zeroed key is then never
  // registered.
  if (functions.keyFromCodeObject(image, size, name, QVSIM_KERNEL_TWIN_MAX_CODE_BYTES, &key) != 0) return false;
  // The simulator's interface takes mutable user data; the twins here only read it, so the const
  // is dropped just for the call.
  functions.registerForKey(key, reinterpret_cast<qvsim_kernel_twin_t>(twin), const_cast<void*>(userData));
  return true;
}

} // namespace quorvane::devlib

// The runtime's own stream-less copies and zero fills on a device.
//
// With SDMA queues a copy stages through four quarter-sized slots of the
// staging buffer, so that the host side of one chunk overlaps the SDMA side
// of another; without them the event thread pool does the work on the host.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include <quorvane/library_context.h>

#include "foundation/api_error.h"
#include "context/device.h"
#include "foundation/hsa_signal.h"
#include "engine/event.h"
#include "engine/event_thread_pool.h"
#include "engine/fill_shape.h"
#include "engine/node.h"
#include "engine/queue_target.h"
#include "engine/scheduler.h"
#include "memory/memory_primitives.h"

namespace quorvane {
namespace {

constexpr unsigned slotCount = 4;
/// The fill node's byte count is 32 bits: larger fills are split into
/// pieces of this size (a multiple of the fill's 4-byte pattern).
constexpr std::uint64_t largestFill = 0x80000000ull;

Graph::Scheduler& schedulerOf() {
  Graph::Scheduler* scheduler = LibraryContext::get(false)->scheduler.get();
  if (!scheduler) throw ApiError(cudaErrorInitializationError, "%s", "The execution engine is not running");
  return *scheduler;
}

Graph::EventPtr completedEvent(Graph::Scheduler& scheduler) {
  Graph::EventPtr event = scheduler.getArmedEvent();
  event->completeOnHost();
  return event;
}

/// Waits for the work and throws its failure: a copy that did not happen
/// must not read as done.
void waitAndDrop(Graph::EventPtr event) { event->waitForSuccess(); }

/// An event that completes once another copy's chunk is done with its
/// staging slot, and hands none of that copy's failure on: each copy
/// succeeds or fails on its own.
Graph::EventPtr afterSlotUse(Graph::Scheduler& scheduler, Graph::EventPtr use) {
  Graph::NodePtr order = scheduler.getNode();
  order->makeHost();
  order->event = scheduler.getArmedEvent();
  order->event->markOperationEnd();
  order->dependencies.push_back({nullptr, std::move(use)});
  Graph::EventPtr done = order->event;
  scheduler.submit(std::move(order));
  return done;
}

/// A host node that orders after `previous` and `wait` (either may be null).
Graph::NodePtr chainNode(Graph::NodePtr node, const Graph::NodePtr& previous, const Graph::EventPtr& wait) {
  if (previous) node->dependencies.push_back({previous, nullptr});
  if (wait && !(previous && previous->event.get() == wait.get())) node->dependencies.push_back({nullptr, wait});
  return node;
}

Graph::EventPtr joinAndSubmit(Graph::Scheduler& scheduler, std::span<Graph::NodePtr> lasts, Graph::EventPtr event) {
  std::size_t chains = 0;
  Graph::NodePtr only;
  for (Graph::NodePtr& last : lasts)
    if (last) {
      ++chains;
      only = last;
    }
  if (chains == 1) {
    Graph::EventPtr result = only->event ? only->event : event;
    if (!only->event) only->event = event;
    scheduler.submit(std::move(only));
    return result;
  }
  Graph::NodePtr join = scheduler.getNode();
  join->makeHost();
  join->event = event;
  for (Graph::NodePtr& last : lasts)
    if (last) join->dependencies.push_back({last, nullptr});
  scheduler.submit(std::move(join));
  return event;
}

} // namespace

Graph::EventPtr Device::copyAsync(void* dst, const void* src, std::uint64_t size, bool toHost) {
  lazyInitialize();
  Graph::Scheduler& scheduler = schedulerOf();
  if (size == 0) return completedEvent(scheduler);
  if (dmaQueues.empty()) {
    Graph::EventPtr event = scheduler.getArmedEvent();
    eventThreadPool->add("device copy", [dst, src, size] { hsaCopyMemory(dst, src, size); }, nullptr, event);
    return event;
  }

  const std::uint64_t chunkSize = stagingBuffer.size / slotCount;
  std::array<Graph::NodePtr, slotCount> lasts;
  // The events this copy put into slots: on failure they are completed, so
  // that no later chunk waits for work that will never be submitted.
  std::vector<Graph::EventPtr> stored;
  try {
    for (std::uint64_t offset = 0; offset < size; offset += chunkSize) {
      std::uint64_t n = std::min(chunkSize, size - offset);
      Graph::EventPtr event = scheduler.getArmedEvent();
      Graph::EventPtr wait;
      unsigned slot = slotCount;
      {
        std::lock_guard<std::mutex> lock(stagingMutex);
        for (unsigned i = 0; i < slotCount && slot == slotCount; ++i)
          if (!stagingSlotEvents[i] || stagingSlotEvents[i]->isDone()) slot = i;
        if (slot == slotCount) {
          slot = stagingSlotCounter++ % slotCount;
          wait = stagingSlotEvents[slot];
        }
        stagingSlotEvents[slot] = event;
        stored.push_back(event);
      }
      if (wait && std::find(stored.begin(), stored.end(), wait) == stored.end())
        wait = afterSlotUse(scheduler, std::move(wait));
      auto* staging = static_cast<std::uint8_t*>(stagingBuffer.pointer) + chunkSize * slot;
      auto* dstBytes = static_cast<std::uint8_t*>(dst) + offset;
      auto* srcBytes = static_cast<const std::uint8_t*>(src) + offset;

      Graph::NodePtr host = scheduler.getNode();
      host->makeHost().function = toHost ? Graph::HostFunction([dstBytes, staging, n](const Graph::HostFnArgs&) {
        std::memcpy(dstBytes, staging, n);
      })
                                         : Graph::HostFunction([staging, srcBytes, n](const Graph::HostFnArgs&) {
                                             std::memcpy(staging, srcBytes, n);
                                           });
      Graph::NodePtr dma = scheduler.getNode();
      Graph::CopyNodeInfo& info = dma->makeDmaCopy();
      info.width = static_cast<std::uint32_t>(n);
      dma->device = this;
      if (toHost) {
        info.source = reinterpret_cast<std::uint64_t>(srcBytes);
        info.destination = reinterpret_cast<std::uint64_t>(staging);
        chainNode(dma, lasts[slot], wait);
        host->dependencies.push_back({dma, nullptr});
        host->event = std::move(event);
        lasts[slot] = std::move(host);
      } else {
        info.source = reinterpret_cast<std::uint64_t>(staging);
        info.destination = reinterpret_cast<std::uint64_t>(dstBytes);
        if (wait || lasts[slot]) {
          chainNode(host, lasts[slot], wait);
          dma->dependencies.push_back({host, nullptr});
        } else {
          std::memcpy(staging, srcBytes, n);
        }
        dma->event = std::move(event);
        lasts[slot] = std::move(dma);
      }
    }
    return joinAndSubmit(scheduler, lasts, scheduler.getArmedEvent());
  } catch (...) {
    for (Graph::EventPtr& event : stored) event->completeOnHost();
    throw;
  }
}

void Device::copy(void* dst, const void* src, std::uint64_t size, bool toHost) {
  waitAndDrop(copyAsync(dst, src, size, toHost));
}

Graph::EventPtr Device::zeroAsync(void* dst, std::uint64_t size) {
  lazyInitialize();
  Graph::Scheduler& scheduler = schedulerOf();
  Graph::EventPtr event = scheduler.getArmedEvent();
  if (size == 0) {
    event->completeOnHost();
    return event;
  }
  if (!dmaQueues.empty()) {
    const auto start = reinterpret_cast<std::uint64_t>(dst);
    DwordFillSplit split;
    if (Graph::IsaGeneration{isa->major, isa->minor, isa->stepping}.hasFirstGfx9Sdma()) {
      split = splitDwordFill(start, size);
    } else {
      split.body = start;
      split.bodyBytes = size;
    }
    std::vector<Graph::NodePtr> pieces;
    for (std::uint64_t offset = 0; offset < split.bodyBytes; offset += largestFill) {
      Graph::NodePtr fill = scheduler.getNode();
      Graph::FillNodeInfo& info = fill->makeDmaFill();
      info.destination = split.body + offset;
      info.value = 0;
      info.size = static_cast<std::uint32_t>(std::min(largestFill, split.bodyBytes - offset));
      fill->device = this;
      pieces.push_back(std::move(fill));
    }
    if (split.headBytes || split.tailBytes) {
      // This engine fills whole aligned dwords only: the host zeroes the
      // ragged ends through the HSA runtime.
      Graph::NodePtr ends = scheduler.getNode();
      ends->makeHost().function = [split](const Graph::HostFnArgs&) {
        // At most 6 bytes: a range too short to hold an aligned dword.
        const std::uint8_t zeros[8] = {};
        if (split.headBytes) hsaCopyMemory(reinterpret_cast<void*>(split.head), zeros, split.headBytes);
        if (split.tailBytes) hsaCopyMemory(reinterpret_cast<void*>(split.tail), zeros, split.tailBytes);
      };
      pieces.push_back(std::move(ends));
    }
    if (pieces.size() == 1) {
      pieces[0]->event = event;
      scheduler.submit(std::move(pieces[0]));
      return event;
    }
    return joinAndSubmit(scheduler, pieces, event);
  }
  if (isa->major != 9) {
    eventThreadPool->add("device zero", [dst, size] { hsaFillMemory(dst, 0, size); }, nullptr, event);
    return event;
  }
  // Filling is not used on this generation: copy from zeroed host memory,
  // on this worker itself. Waiting for another job of the same pool would
  // leave every worker waiting once three zero fills run at once.
  eventThreadPool->add(
      "device zero",
      [dst, size] {
        void* zeros = std::calloc(1, size);
        if (!zeros) throw std::bad_alloc();
        try {
          hsaCopyMemory(dst, zeros, size);
        } catch (...) {
          std::free(zeros);
          throw;
        }
        std::free(zeros);
      },
      nullptr, event);
  return event;
}

void Device::zero(void* dst, std::uint64_t size) { waitAndDrop(zeroAsync(dst, size)); }

} // namespace quorvane

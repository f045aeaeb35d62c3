/*
 * Picks the queue a node is placed on and records each queue a dispatch cycle writes. Every
 * selector takes an explicit request first, then a lone queue, then a queue that produced one of
 * the first few wait events. After that, compute queues fall back to the least-filled queue, and
 * DMA and host queues to a round-robin counter kept in the dispatch context. The chosen queue
 * joins its family's touched list once.
 */
#include "engine/queue_selection.h"

#include <algorithm>

#include "engine/compute_queue.h"
#include "engine/dma_queue.h"
#include "engine/host_queue.h"

namespace quorvane::Graph {
namespace {

/// Waits looked at for a queue that already orders them.
constexpr std::size_t producerProbeCount = 4;

template <class QueueType>
QueueType* producerAmong(std::span<QueueType* const> queues, std::span<const EventPtr> waits) {
  // Only the first producerProbeCount waits are probed: with 6 waits, waits 0 to 3.
  std::size_t probes = std::min(waits.size(), producerProbeCount);
  for (std::size_t i = 0; i < probes; ++i) {
    // A wait with no producer yet, or one produced on a queue outside this list, is skipped.
    Queue* producer = waits[i]->producer.load(std::memory_order_relaxed);
    if (!producer) continue;
    for (QueueType* queue : queues)
      if (queue == producer) return queue;
  }
  return nullptr;
}

template <class QueueType>
QueueType* selectByProducerOrRoundRobin(DispatchContext& context, std::span<QueueType* const> queues,
                                        QueueType* requested, std::span<const EventPtr> waits) {
  if (requested) return requested;
  if (queues.empty()) return nullptr;
  if (queues.size() == 1) return queues[0];
  if (QueueType* producer = producerAmong(queues, waits)) return producer;
  // DMA and host selection share this counter: with 3 queues and the counter at 7, queue 1 is
  // taken and the counter becomes 8.
  return queues[context.roundRobin++ % queues.size()];
}

template <class QueueType>
void touchOnce(std::vector<QueueType*>& touched, QueueType* queue) {
  // A linear search, so each queue appears once however many nodes go to it in a cycle.
  if (std::find(touched.begin(), touched.end(), queue) == touched.end()) touched.push_back(queue);
}

} // namespace

void touchComputeQueue(DispatchContext& context, ComputeQueue* queue) { touchOnce(context.touchedCompute, queue); }

void touchDmaQueue(DispatchContext& context, DmaQueue* queue) { touchOnce(context.touchedDma, queue); }

void touchHostQueue(DispatchContext& context, HostQueue* queue) { touchOnce(context.touchedHost, queue); }

ComputeQueue* selectComputeQueue(DispatchContext& context, std::span<ComputeQueue* const> queues,
                                 ComputeQueue* requested, std::span<const EventPtr> waits) {
  ComputeQueue* chosen = requested;
  if (!chosen && queues.size() == 1) chosen = queues[0];
  if (!chosen) chosen = producerAmong(queues, waits);
  if (!chosen && !queues.empty()) {
    chosen = queues[0];
    std::uint32_t lowest = chosen->getFillLevel();
    for (ComputeQueue* queue : queues.subspan(1)) {
      std::uint32_t fill = queue->getFillLevel();
      // Strict less-than keeps ties on the earlier queue: fill levels 2, 1, 1 choose index 1.
      if (fill < lowest) {
        lowest = fill;
        chosen = queue;
      }
    }
  }
  if (chosen) touchComputeQueue(context, chosen);
  return chosen;
}

DmaQueue* selectDmaQueue(DispatchContext& context, std::span<DmaQueue* const> queues,
                         DmaQueue* requested, std::span<const EventPtr> waits) {
  DmaQueue* chosen = selectByProducerOrRoundRobin(context, queues, requested, waits);
  if (chosen) touchDmaQueue(context, chosen);
  return chosen;
}

HostQueue* selectHostQueue(DispatchContext& context, std::span<HostQueue* const> queues,
                           HostQueue* requested, std::span<const EventPtr> waits) {
  HostQueue* chosen = selectByProducerOrRoundRobin(context, queues, requested, waits);
  if (chosen) touchHostQueue(context, chosen);
  return chosen;
}

} // namespace quorvane::Graph

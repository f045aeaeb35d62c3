#include "agent_visibility.h"

#include <algorithm>
#include <cstdio>

#include "agent.h"
#include "aql_queue.h"
#include "hsa/aql_packet.h"
#include "qvsim/control.h"
#include "signal.h"

namespace qvsim::hsa {

namespace {

const char* scopeName(uint32_t scope) {
  switch (scope) {
    case HSA_FENCE_SCOPE_NONE: return "no";
    case HSA_FENCE_SCOPE_AGENT: return "agent";
    default: return "system";
  }
}

}  // namespace

void AgentVisibility::complete(AqlQueue& queue, uint64_t id, uint16_t header, Signal* completion) {
  const uint32_t release = (header >> HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE) & 3;
  std::vector<Withheld> released;
  Signal* held = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (qvsimStrictScopes() == 0 || release >= HSA_FENCE_SCOPE_SYSTEM) {
      // The agent's caches are written back: everything completed before
      // this packet is visible now, with its completions.
      unreleased_.clear();
      released.swap(withheld_);
    } else {
      if ((header & 0xFF) == HSA_PACKET_TYPE_KERNEL_DISPATCH && !holdsUnreleased(queue))
        unreleased_.push_back(&queue);
      if (completion != nullptr && holdsUnreleased(queue)) {
        withheld_.push_back({completion, &queue, id, release});
        completion->withheldBy.store(this, std::memory_order_relaxed);
        completion->withheld.fetch_sub(1, std::memory_order_seq_cst);
        std::swap(held, completion);
      }
    }
  }
  handOut(released);
  if (completion != nullptr) signalAdd(*completion, -1, std::memory_order_acq_rel);
  // Its waiters look again: the agent's own queues now see the completion,
  // an outsider finds that it reads stale memory.
  if (held != nullptr) signalNotify(*held);
}

void AgentVisibility::forgetQueue(const AqlQueue& queue) {
  std::vector<Withheld> released;
  {
    std::lock_guard lock(mutex_);
    std::erase(unreleased_, &queue);
    std::erase_if(withheld_, [&](const Withheld& record) {
      if (record.queue != &queue) return false;
      released.push_back(record);
      return true;
    });
  }
  handOut(released);
}

void AgentVisibility::forgetSignal(Signal& signal) {
  AgentVisibility* owner = signal.withheldBy.load(std::memory_order_acquire);
  if (owner == nullptr) return;
  std::lock_guard lock(owner->mutex_);
  std::erase_if(owner->withheld_, [&](const Withheld& record) { return record.signal == &signal; });
  signal.withheld.store(0, std::memory_order_relaxed);
  signal.withheldBy.store(nullptr, std::memory_order_relaxed);
}

int64_t AgentVisibility::observe(Signal& signal, int64_t memoryValue, AqlQueue* viewer, const char* reader) {
  // Read after the value: a hand-out raises the count before it decrements
  // the value, so a look between the two sees too much left, never too
  // little.
  const int64_t hidden = signal.withheld.load(std::memory_order_seq_cst);
  if (hidden == 0) return memoryValue;
  AgentVisibility* owner = signal.withheldBy.load(std::memory_order_acquire);
  if (owner == nullptr) return memoryValue;
  std::vector<Withheld> stale;
  {
    std::lock_guard lock(owner->mutex_);
    if (viewer != nullptr && &viewer->agent().visibility == owner) {
      // A queue of the agent: the completion is there, and the queue now
      // holds the unreleased writes it vouches for.
      if (!owner->holdsUnreleased(*viewer)) owner->unreleased_.push_back(viewer);
      return memoryValue + hidden;
    }
    std::erase_if(owner->withheld_, [&](const Withheld& record) {
      if (record.signal != &signal) return false;
      stale.push_back(record);
      return true;
    });
  }
  for (const Withheld& record : stale) reportStaleRead(record, reader);
  handOut(stale);
  return memoryValue;
}

bool AgentVisibility::holdsUnreleased(const AqlQueue& queue) const {
  return std::find(unreleased_.begin(), unreleased_.end(), &queue) != unreleased_.end();
}

void AgentVisibility::handOut(const std::vector<Withheld>& records) {
  for (const Withheld& record : records) {
    record.signal->withheld.fetch_add(1, std::memory_order_seq_cst);
    signalAdd(*record.signal, -1, std::memory_order_acq_rel);
  }
}

void AgentVisibility::reportStaleRead(const Withheld& record, const char* reader) {
  std::fprintf(stderr,
               "qvsim: stale read: %s waits for signal %p, which packet %llu of AQL queue %p completed with a "
               "release fence of %s scope; what that queue's packets wrote is not visible outside the GPU "
               "before a system-scope release\n",
               reader, static_cast<void*>(&record.signal->abi), static_cast<unsigned long long>(record.packet),
               static_cast<void*>(record.queue->hsaQueue()), scopeName(record.releaseScope));
  record.queue->raiseErrorAsync(HSA_STATUS_ERROR_MEMORY_FAULT);
}

}  // namespace qvsim::hsa

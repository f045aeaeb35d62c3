#include "engine/shared_page_pins.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "memory/memory_device.h"
#include "memory/memory_flags.h"
#include "memory/memory_primitives.h"

namespace quorvane {

SharedPagePins& SharedPagePins::process() {
  // Never destroyed: an unpin still pending when the process exits may run
  // while static objects are being torn down.
  static SharedPagePins* const table = new SharedPagePins;
  return *table;
}

SharedPagePins::Holding SharedPagePins::pin(std::uint64_t address, std::uint64_t size, const MemoryDevice& device) {
  const HostMemoryFlags flags{HostCoherence::CoarseGrained};
  const PageSpan span = pageSpanOf(address, size);
  const std::uint64_t end = span.start + span.size;
  Holding holding;
  std::lock_guard lock(mutex);
  try {
    // `next` is always the first registration that ends above `cursor`.
    auto next = registrations.upper_bound(span.start);
    if (next != registrations.begin() && std::prev(next)->second.end > span.start) --next;
    for (std::uint64_t cursor = span.start; cursor < end;) {
      if (next != registrations.end() && next->first <= cursor) {
        mapTo(next->first, next->second, device.kmtNode);
        ++next->second.users;
        holding.push_back(next->first);
        cursor = next->second.end;
        ++next;
        continue;
      }
      const std::uint64_t gapEnd = next == registrations.end() ? end : std::min(end, next->first);
      pinHostMemory(cursor, gapEnd - cursor, device, flags);
      Registration& made = registrations[cursor];
      made.end = gapEnd;
      made.users = 1;
      made.nodes.push_back(device.kmtNode);
      holding.push_back(cursor);
      cursor = gapEnd;
    }
  } catch (...) {
    // The pin's own failure is the one to report; releasing what it took
    // is best effort.
    for (std::uint64_t start : holding) {
      try {
        release(start);
      } catch (...) {
      }
    }
    throw;
  }
  return holding;
}

SharedPagePins::Holding SharedPagePins::borrow(std::uint64_t start, std::uint64_t size, const MemoryDevice& owner,
                                               const MemoryDevice& device) {
  std::lock_guard lock(mutex);
  auto [found, made] = registrations.try_emplace(start);
  Registration& registration = found->second;
  if (made) {
    registration.end = start + size;
    registration.borrowed = true;
    registration.nodes.push_back(owner.kmtNode);
  }
  try {
    mapTo(start, registration, device.kmtNode);
  } catch (...) {
    if (made) registrations.erase(found);
    throw;
  }
  ++registration.users;
  return {start};
}

void SharedPagePins::unpin(const Holding& holding) {
  std::exception_ptr first;
  std::lock_guard lock(mutex);
  for (std::uint64_t start : holding) {
    try {
      release(start);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

std::size_t SharedPagePins::registrationCount() {
  std::lock_guard lock(mutex);
  return registrations.size();
}

void SharedPagePins::mapTo(std::uint64_t start, Registration& registration, std::uint32_t node) {
  if (std::find(registration.nodes.begin(), registration.nodes.end(), node) != registration.nodes.end()) return;
  registration.nodes.push_back(node);
  try {
    mapMemoryToDevice(start, registration.end - start, registration.nodes.data(), registration.nodes.size());
  } catch (...) {
    registration.nodes.pop_back();
    throw;
  }
}

void SharedPagePins::release(std::uint64_t start) {
  auto found = registrations.find(start);
  if (found == registrations.end() || --found->second.users != 0) return;
  // Out of the table even when the driver refuses: a later pin of these
  // pages then reports the driver's view instead of trusting a stale entry.
  const Registration released = std::move(found->second);
  registrations.erase(found);
  if (released.borrowed)
    mapMemoryToDevice(start, released.end - start, released.nodes.data(), 1);
  else
    unpinHostMemory(start);
}

} // namespace quorvane

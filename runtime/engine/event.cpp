#include "engine/event.h"

namespace quorvane::Graph {

Event::Event() { createHsaSignal(*this, nullptr, nullptr); }

Event::~Event() {
  try {
    destroyHsaSignal(*this);
  } catch (...) {
    // Only the pool's destructor frees events; it has nobody to tell.
  }
}

void Event::arm() noexcept {
  __atomic_store_n(value, 1, __ATOMIC_RELEASE);
  producer.exchange(nullptr);
  flags.exchange(0);
  start.exchange(0);
  end.exchange(0);
}

} // namespace quorvane::Graph

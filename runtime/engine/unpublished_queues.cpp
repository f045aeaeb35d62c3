#include "engine/unpublished_queues.h"

#include <mutex>
#include <vector>

#include "core/foundation/byte_spin_lock.h"

namespace quorvane::Graph {
namespace {

struct Entry {
  void* queue;
  UnpublishedQueues::PublishFunction publish;
  bool* listed;
};

struct List {
  ByteSpinLock lock;
  std::vector<Entry> entries;
};

List& list() {
  // Never destroyed: queues may go away during process exit in any order.
  static List* instance = new List;
  return *instance;
}

} // namespace

void UnpublishedQueues::enterSlow(void* queue, PublishFunction publish, bool& listed) {
  List& queues = list();
  std::lock_guard guard(queues.lock);
  queues.entries.push_back({queue, publish, &listed});
  listed = true;
}

void UnpublishedQueues::leaveSlow(void* queue, bool& listed) {
  List& queues = list();
  std::lock_guard guard(queues.lock);
  for (auto it = queues.entries.begin(); it != queues.entries.end(); ++it)
    if (it->queue == queue) {
      queues.entries.erase(it);
      break;
    }
  listed = false;
}

void UnpublishedQueues::publishAll() {
  List& queues = list();
  for (;;) {
    Entry entry;
    {
      std::lock_guard guard(queues.lock);
      if (queues.entries.empty()) return;
      entry = queues.entries.back();
      queues.entries.pop_back();
      *entry.listed = false;
    }
    entry.publish(entry.queue);
  }
}

} // namespace quorvane::Graph

#include "engine/unpublished_queues.h"

#include <algorithm>
#include <mutex>

#include <sched.h>
#include <vector>

#include "foundation/byte_spin_lock.h"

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
  /// Queues taken out of the list whose publish call is still running
  /// (publishing may wait and publish others, so there can be several).
  std::vector<void*> publishing;
};

bool isPublishing(List& queues, void* queue) {
  std::lock_guard guard(queues.lock);
  return std::find(queues.publishing.begin(), queues.publishing.end(), queue) != queues.publishing.end();
}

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

void UnpublishedQueues::forget(void* queue, bool& listed) {
  // Under the lock even when `listed` reads false: publishAll writes it.
  leaveSlow(queue, listed);
  // A publishAll on another thread may have taken the queue out of the list
  // and be about to publish it: the queue must outlive that call.
  List& queues = list();
  while (isPublishing(queues, queue))
    sched_yield();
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
      queues.publishing.push_back(entry.queue);
    }
    struct Done {
      List& queues;
      void* queue;
      ~Done() {
        std::lock_guard guard(queues.lock);
        queues.publishing.erase(std::find(queues.publishing.begin(), queues.publishing.end(), queue));
      }
    } done{queues, entry.queue};
    entry.publish(entry.queue);
  }
}

} // namespace quorvane::Graph

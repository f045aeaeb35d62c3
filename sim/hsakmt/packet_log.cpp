// The bounded log of executed packets and doorbell writes that tests read.
#include <qvsim/control.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "foundation/race_annotations.h"

namespace {

constexpr size_t logCapacity = 65536;

struct PacketLog {
  static PacketLog& get() { return *instance; }

  std::mutex mutex;
  std::deque<QvsimLogEntry> entries;
  std::atomic<bool> enabled{false};

 private:
  PacketLog() {
    const char* value = std::getenv("QVSIM_LOG");
    enabled = value && *value && std::strcmp(value, "0") != 0;
    QUORVANE_ATOMIC_OBJECT(enabled);
  }

  // Made when the library loads, before any engine thread exists, so that no
  // thread reads it half-made (a function-local static's lock-free fast path
  // is invisible to valgrind's thread checkers). Never destroyed: engine
  // threads may still log while the process exits.
  static PacketLog* const instance;
};

PacketLog* const PacketLog::instance = new PacketLog;

}  // namespace

extern "C" void qvsimLogEnable(int enable) { PacketLog::get().enabled.store(enable != 0); }

extern "C" int qvsimLogEnabled(void) { return PacketLog::get().enabled.load(std::memory_order_relaxed) ? 1 : 0; }

extern "C" void qvsimLogAppend(const QvsimLogEntry* entry) {
  PacketLog& log = PacketLog::get();
  if (!entry || !log.enabled.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(log.mutex);
  if (log.entries.size() == logCapacity) log.entries.pop_front();
  log.entries.push_back(*entry);
}

extern "C" size_t qvsimLogRead(QvsimLogEntry* entries, size_t capacity) {
  PacketLog& log = PacketLog::get();
  std::lock_guard lock(log.mutex);
  size_t count = 0;
  for (const QvsimLogEntry& entry : log.entries) {
    if (count == capacity) break;
    entries[count++] = entry;
  }
  return count;
}

extern "C" void qvsimLogClear(void) {
  PacketLog& log = PacketLog::get();
  std::lock_guard lock(log.mutex);
  log.entries.clear();
}

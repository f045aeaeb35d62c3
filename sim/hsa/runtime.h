// The simulated runtime's process-wide state: the reference-counted
// initialization, the agents built from the HSAKMT topology, the live queues
// and the system-event handlers.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "agent.h"
#include "hsa/queue.h"
#include "hsa/system_event.h"

namespace qvsim::hsa {

class AqlQueue;

class Runtime {
 public:
  static Runtime& instance();

  hsa_status_t init();
  hsa_status_t shutDown();
  bool initialized() const;

  /// Agents in enumeration order: the CPU agents first, then the GPUs by node id.
  std::vector<Agent*> agents() const;
  Agent* findAgent(hsa_agent_t handle) const;
  Agent* firstCpuAgent() const;

  void addQueue(AqlQueue* queue);
  /// False when the queue was not listed (already removed).
  bool removeQueue(AqlQueue* queue);
  bool hasQueue(const hsa_queue_t* queue) const;

  /// Whether `code` is the runtime's own trap handler of the node: a
  /// handler installed in front of it (by libquorvane) is not.
  bool isOwnTrapHandler(uint32_t node, const void* code) const;

  hsa_status_t addEventHandler(hsa_amd_system_event_callback_t callback, void* data);
  /// Calls every handler with the event on a thread of the runtime and waits
  /// for them; the status is the last handler's.
  hsa_status_t deliverEvent(const hsa_amd_event_t& event);

 private:
  Runtime() = default;
  void buildAgents();
  void installTrapHandlers();
  void tearDown();

  struct EventHandler {
    hsa_amd_system_event_callback_t callback;
    void* data;
  };

  mutable std::recursive_mutex mutex_;
  /// Written under the mutex; read without it by every entry point's check.
  std::atomic<unsigned> referenceCount_{0};
  std::vector<std::unique_ptr<Agent>> agents_;
  std::vector<AqlQueue*> queues_;
  std::vector<EventHandler> eventHandlers_;
};

}  // namespace qvsim::hsa

/// Entry points other than hsa_init fail until the runtime is initialized.
#define QVSIM_HSA_REQUIRE_INIT()                                                          \
  do {                                                                                    \
    if (!::qvsim::hsa::Runtime::instance().initialized()) return HSA_STATUS_ERROR_NOT_INITIALIZED; \
  } while (0)

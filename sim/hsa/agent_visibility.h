// What the host and other agents see of a GPU agent's completed packets
// under strict scopes (qvsimSetStrictScopes, QVSIM_STRICT_SCOPES). On a GPU,
// work whose packet releases at agent scope (or none) may stay in the
// agent's caches: its queues see it, the host and other agents (an SDMA
// engine, a peer GPU) read what memory held before, until a later packet of
// the agent releases at system scope. The simulated GPU's work lands in
// host memory at once, so it models the hazard on completion signals
// instead. A queue holds unreleased writes from a kernel dispatch released
// below system scope until the agent's next system-scope release; so does a
// queue whose barrier passed on such a queue's completion (it vouches for
// that work now). A completion of a queue holding unreleased writes, by a
// packet released below system scope, is withheld from everyone but the
// agent's own queues; an outsider that looks at the signal meanwhile (a host
// wait or load through the HSA library, an SDMA poll, another agent's
// barrier) has read stale memory: the packet's queue reports a memory fault,
// and the completion is handed out, so that nothing waits forever. A
// system-scope release of the agent hands out all its withheld completions.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace qvsim::hsa {

struct Agent;
struct Signal;
class AqlQueue;

class AgentVisibility {
 public:
  /// Completes packet `id` of `queue` (an agent's queue) with `header`:
  /// decrements `completion` (null: none), or withholds the decrement (see
  /// above). A system-scope release hands out the agent's withheld ones.
  void complete(AqlQueue& queue, uint64_t id, uint16_t header, Signal* completion);

  /// Hands out the withheld completions of a queue about to go: nothing may
  /// wait forever for work that did complete.
  void forgetQueue(const AqlQueue& queue);

  /// A signal about to be destroyed: its withheld completions are dropped.
  static void forgetSignal(Signal& signal);

  /// The value of `signal` as a viewer sees it: what memory holds plus the
  /// decrements withheld by the viewing queue's agent (none for the host:
  /// null queue). An outsider that finds decrements withheld from it has
  /// read stale memory (see above; `reader` names it in the report).
  static int64_t observe(Signal& signal, int64_t memoryValue, AqlQueue* viewer, const char* reader);

 private:
  struct Withheld {
    Signal* signal;
    AqlQueue* queue;
    uint64_t packet;
    uint32_t releaseScope;
  };

  static void handOut(const std::vector<Withheld>& records);
  static void reportStaleRead(const Withheld& record, const char* reader);
  bool holdsUnreleased(const AqlQueue& queue) const;

  std::mutex mutex_;
  /// The queues holding unreleased writes.
  std::vector<const AqlQueue*> unreleased_;
  std::vector<Withheld> withheld_;
};

}  // namespace qvsim::hsa

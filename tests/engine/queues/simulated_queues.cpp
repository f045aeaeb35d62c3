/*
 * Brings up the simulated machine once per program and gives the queue tests handles into it.
 * SetUp loads the topology, starts HSA and the KFD, records each GPU agent with its name and a
 * node number, and creates the event pool; TearDown undoes these steps in reverse. targetFor
 * builds a QueueTarget from that record, the event helpers draw from the shared pool, and the log
 * readers filter the simulator's packet log by ring address. SetUp must have run before any helper
 * is called, since they read the list and pool it fills.
 */
#include "simulated_queues.h"

#include <sched.h>

#include <memory>

#include "hsa/hsa.h"
#include "hsakmt/hsakmt.h"
#include "qvsim/hsa_control.h"

namespace quorvane::Graph::test {
namespace {

struct Gpu {
  std::string name;
  hsa_agent_t agent;
  std::uint32_t node;
};

std::vector<Gpu>& gpus() {
  static std::vector<Gpu> list;
  return list;
}

std::unique_ptr<EventPool>& eventPool() {
  static std::unique_ptr<EventPool> pool;
  return pool;
}

// Reads at most 65536 entries, then shrinks the vector to the count qvsimLogRead reports.
std::vector<QvsimLogEntry> readLog() {
  std::vector<QvsimLogEntry> entries(65536);
  entries.resize(qvsimLogRead(entries.data(), entries.size()));
  return entries;
}

} // namespace

void SimulatedQueuesEnvironment::SetUp() {
  ASSERT_EQ(qvsimLoadTopology(queueTestTopology), 0) << qvsimLastError();
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);
  std::vector<hsa_agent_t> agents;
  hsa_iterate_agents(
      [](hsa_agent_t agent, void* data) {
        static_cast<std::vector<hsa_agent_t>*>(data)->push_back(agent);
        return HSA_STATUS_SUCCESS;
      },
      &agents);
  // GPU agents get node numbers from 1 in the order HSA lists them; targetFor uses this number to
  // look up the simulated description.
  std::uint32_t node = 1;
  for (hsa_agent_t agent : agents) {
    hsa_device_type_t type{};
    hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type);
    if (type != HSA_DEVICE_TYPE_GPU) continue;
    char name[64] = {};
    hsa_agent_get_info(agent, HSA_AGENT_INFO_NAME, name);
    gpus().push_back({name, agent, node++});
  }
  // The topology names four GPUs, so any other count stops set-up before a test can run.
  ASSERT_EQ(gpus().size(), 4u);
  eventPool() = std::make_unique<EventPool>();
}

void SimulatedQueuesEnvironment::TearDown() {
  qvsimLogEnable(0);
  // The pool goes before hsa_shut_down, because its events hold HSA signals.
  eventPool().reset();
  hsaKmtCloseKFD();
  hsa_shut_down();
}

QueueTarget targetFor(const std::string& agentName) {
  for (const Gpu& gpu : gpus())
    if (gpu.name == agentName) {
      const QvsimGpu* description = qvsimGpuByNode(gpu.node);
      QueueTarget target;
      target.agent = gpu.agent;
      target.kmtNode = gpu.node;
      target.isa = {description->gfxMajor, description->gfxMinor, description->gfxStepping};
      return target;
    }
  ADD_FAILURE() << "no simulated GPU " << agentName;
  // After the failure is recorded, an empty target is returned so the test can still finish.
  return {};
}

EventPtr armedEvent(bool timed) {
  EventPtr event = eventPool()->get();
  event->arm();
  // Stores the timing flag over the whole flags word, not by OR.
  if (timed) event->flags.store(Event::timingFlag);
  return event;
}

EventPtr doneEvent(Queue* producer) {
  EventPtr event = armedEvent();
  // The producer is set before completion, so the event already names its queue when it reads as
  // done.
  event->producer.store(producer);
  event->completeOnHost();
  return event;
}

void waitDone(const Event& event) {
  while (!event.isDone())
    sched_yield();
}

void waitAqlRead(const hsa_queue_t* queue, std::uint64_t count) {
  while (hsa_queue_load_read_index_scacquire(queue) < count)
    sched_yield();
}

std::vector<QvsimLogEntry> loggedPackets(const void* ring) {
  std::vector<QvsimLogEntry> packets;
  for (const QvsimLogEntry& entry : readLog())
    if (entry.kind == QVSIM_LOG_PACKET && entry.queue == reinterpret_cast<std::uint64_t>(ring))
      packets.push_back(entry);
  return packets;
}

std::vector<std::uint64_t> loggedDoorbells(const void* ring) {
  std::vector<std::uint64_t> values;
  for (const QvsimLogEntry& entry : readLog())
    if (entry.kind == QVSIM_LOG_DOORBELL && entry.queue == reinterpret_cast<std::uint64_t>(ring))
      values.push_back(entry.position);
  return values;
}

void restartLog() {
  qvsimLogEnable(1);
  qvsimLogClear();
}

} // namespace quorvane::Graph::test

#include "runtime.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "aql_queue.h"
#include "clock.h"
#include "hsa_error.h"
#include "hsakmt/debug.h"
#include "hsakmt/types.h"
#include "qvsim/control.h"

namespace qvsim::hsa {

namespace {

/// What the runtime hands HSAKMT as its own trap handler for a GPU node.
struct alignas(256) TrapArea {
  uint32_t code[64];
  uint8_t buffer[4096];
};

/// Trap areas by node, from the first hsa_init until the last hsa_shut_down;
/// a later init hands out fresh ones.
std::vector<std::pair<uint32_t, TrapArea*>>& trapAreasByNode() {
  static std::vector<std::pair<uint32_t, TrapArea*>> areas;
  return areas;
}

TrapArea* trapAreaFor(uint32_t node) {
  auto& areas = trapAreasByNode();
  for (auto& [id, area] : areas)
    if (id == node) return area;
  auto* area = new TrapArea{};
  std::fill(std::begin(area->code), std::end(area->code), 0xBF810000u);  // s_endpgm
  areas.emplace_back(node, area);
  return area;
}

}  // namespace

Runtime& Runtime::instance() {
  static Runtime* runtime = new Runtime();  // never destroyed: HSA threads may outlive static destruction
  return *runtime;
}

bool Runtime::initialized() const { return referenceCount_.load(std::memory_order_acquire) != 0; }

hsa_status_t Runtime::init() {
  std::lock_guard lock(mutex_);
  if (referenceCount_ != 0) {
    ++referenceCount_;
    return HSA_STATUS_SUCCESS;
  }
  if (hsaKmtOpenKFD() != HSAKMT_STATUS_SUCCESS) return HSA_STATUS_ERROR_OUT_OF_RESOURCES;
  try {
    buildAgents();
    installTrapHandlers();
  } catch (...) {
    agents_.clear();
    hsaKmtReleaseSystemProperties();
    hsaKmtCloseKFD();
    throw;
  }
  calibrateClocks();
  referenceCount_ = 1;
  return HSA_STATUS_SUCCESS;
}

void Runtime::buildAgents() {
  HsaSystemProperties system{};
  if (hsaKmtAcquireSystemProperties(&system) != HSAKMT_STATUS_SUCCESS)
    throw HsaError(HSA_STATUS_ERROR, "hsaKmtAcquireSystemProperties");
  std::vector<std::unique_ptr<Agent>> cpus, gpus;
  for (uint32_t node = 0; node < system.NumNodes; ++node) {
    auto agent = makeAgent(node);
    if (!agent->isGpu() && !qvsimCpuAgentPresent()) continue;
    if (const QvsimGpu* gpu = qvsimGpuByNode(node); gpu && !gpu->hsaAgent) continue;
    (agent->isGpu() ? gpus : cpus).push_back(std::move(agent));
  }
  agents_ = std::move(cpus);
  for (auto& gpu : gpus) agents_.push_back(std::move(gpu));
}

void Runtime::installTrapHandlers() {
  // A plain call of the imported function, so that a library interposing
  // hsaKmtSetTrapHandler sees the runtime's handler as it would on hardware.
  // Its result is not fatal: a refused handler only costs crash reports.
  for (const auto& agent : agents_) {
    if (!agent->isGpu()) continue;
    TrapArea* area = trapAreaFor(agent->nodeId);
    hsaKmtSetTrapHandler(agent->nodeId, area->code, sizeof area->code, area->buffer, sizeof area->buffer);
  }
}

bool Runtime::isOwnTrapHandler(uint32_t node, const void* code) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, area] : trapAreasByNode())
    if (id == node) return code == area->code;
  return false;
}

hsa_status_t Runtime::shutDown() {
  std::lock_guard lock(mutex_);
  if (referenceCount_ == 0) return HSA_STATUS_ERROR_NOT_INITIALIZED;
  if (referenceCount_.fetch_sub(1) == 1) tearDown();
  return HSA_STATUS_SUCCESS;
}

void Runtime::tearDown() {
  // Queues left behind would keep packet processors running on freed agents.
  std::vector<AqlQueue*> leftOver;
  leftOver.swap(queues_);
  for (AqlQueue* queue : leftOver) {
    delete queue;
    qvsimAdjustCount(QVSIM_COUNT_QUEUES, -1);
  }
  eventHandlers_.clear();
  agents_.clear();
  for (auto& [node, area] : trapAreasByNode()) delete area;
  trapAreasByNode().clear();
  hsaKmtReleaseSystemProperties();
  hsaKmtCloseKFD();
}

std::vector<Agent*> Runtime::agents() const {
  std::lock_guard lock(mutex_);
  std::vector<Agent*> result;
  for (const auto& agent : agents_) result.push_back(agent.get());
  return result;
}

Agent* Runtime::findAgent(hsa_agent_t handle) const {
  std::lock_guard lock(mutex_);
  for (const auto& agent : agents_)
    if (agent->handle().handle == handle.handle) return agent.get();
  return nullptr;
}

Agent* Runtime::firstCpuAgent() const {
  std::lock_guard lock(mutex_);
  for (const auto& agent : agents_)
    if (!agent->isGpu()) return agent.get();
  return nullptr;
}

void Runtime::addQueue(AqlQueue* queue) {
  std::lock_guard lock(mutex_);
  queues_.push_back(queue);
}

bool Runtime::removeQueue(AqlQueue* queue) {
  std::lock_guard lock(mutex_);
  return std::erase(queues_, queue) != 0;
}

bool Runtime::hasQueue(const hsa_queue_t* queue) const {
  std::lock_guard lock(mutex_);
  for (AqlQueue* live : queues_)
    if (live->hsaQueue() == queue) return true;
  return false;
}

hsa_status_t Runtime::addEventHandler(hsa_amd_system_event_callback_t callback, void* data) {
  std::lock_guard lock(mutex_);
  eventHandlers_.push_back({callback, data});
  return HSA_STATUS_SUCCESS;
}

hsa_status_t Runtime::deliverEvent(const hsa_amd_event_t& event) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = eventHandlers_;
  }
  hsa_status_t status = HSA_STATUS_SUCCESS;
  // Handlers run on a thread of the runtime, as events arrive from the driver.
  std::thread deliverer([&] {
    for (const EventHandler& handler : handlers) status = handler.callback(&event, handler.data);
  });
  deliverer.join();
  return status;
}

}  // namespace qvsim::hsa

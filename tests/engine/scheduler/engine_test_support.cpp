/*
 * Implements the scheduler tests' support: a global environment that opens HSA and the KFD once
 * for the program, an environment-variable guard that restores the previous value, and a fixture
 * that builds a scheduler over freshly created host queues. startEngine must run before any use of
 * scheduler. stopEngine may run twice, because TearDown calls it again after a test that stopped
 * the engine itself.
 */
#include "engine_test_support.h"

#include <sstream>

#include <quorvane/error_log.h>
#include <quorvane/library_context.h>

#include "hsa/hsa.h"
#include "hsakmt/hsakmt.h"

namespace quorvane::test {

void HsaEnvironment::SetUp() {
  ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
  ASSERT_EQ(hsaKmtOpenKFD(), HSAKMT_STATUS_SUCCESS);
}

void HsaEnvironment::TearDown() {
  hsaKmtCloseKFD();
  hsa_shut_down();
}

namespace {
const auto* const hsaEnvironment = ::testing::AddGlobalTestEnvironment(new HsaEnvironment);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name(name) {
  // The old value is copied before setenv runs, since a later setenv may overwrite the string that
  // getenv returned.
  if (const char* old = std::getenv(name)) saved = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (saved)
    setenv(name.c_str(), saved->c_str(), 1);
  else
    unsetenv(name.c_str());
}

void SchedulerFixture::startEngine(unsigned hostQueueCount, Graph::SchedulerSettings settings,
                                   Graph::DeviceQueueLookup lookup,
                                   std::function<void(const Graph::Node&)> intakeCheck,
                                   std::function<void(const Graph::Node&, Graph::DispatchStep)> dispatchCheck) {
  // The config holds raw pointers to the host queues, while hostQueues owns them.
  hostQueues = Graph::createHostQueues(hostQueueCount);
  Graph::SchedulerConfig config;
  for (auto& queue : hostQueues)
    config.hostQueues.push_back(queue.get());
  config.deviceQueues = std::move(lookup);
  config.settings = settings;
  config.intakeCheck = std::move(intakeCheck);
  config.dispatchCheck = std::move(dispatchCheck);
  scheduler = std::make_unique<Graph::Scheduler>(std::move(config));
}

// The scheduler's thread is stopped first, so it no longer touches the queues while they are
// destroyed, and the scheduler itself goes last because the queues' events return to its pools.
void SchedulerFixture::stopEngine() {
  if (scheduler) scheduler->shutdown();
  hostQueues.clear();
  scheduler.reset();
}

std::string readErrorLog() {
  std::ostringstream out;
  LibraryContext::get(false)->errorLog.dumpToStream(ErrorLog::fromOldest, out);
  return out.str();
}

} // namespace quorvane::test

/*
 * Test helpers that enqueue host functions on a CUDA stream. StreamGate parks the stream at its
 * host function on a condition variable until open, and RunLog records labels in the order their
 * host functions run. Each class guards its state with its own mutex, because the host functions
 * run on a thread other than the test's.
 */
#include "stream_gate.h"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::test {

// Passes this as the host function's data, so the gate must outlive the point where the stream
// reaches it; the destructor opens it for that reason.
void StreamGate::block(cudaStream_t stream) { ASSERT_EQ(cudaLaunchHostFunc(stream, wait, this), cudaSuccess); }

void StreamGate::open() {
  std::lock_guard<std::mutex> lock(mutex);
  isOpen = true;
  opened.notify_all();
}

void StreamGate::wait(void* gate) {
  auto& self = *static_cast<StreamGate*>(gate);
  std::unique_lock<std::mutex> lock(self.mutex);
  // The predicate form returns once isOpen is true or after one minute; hasPassed is set in both
  // cases.
  self.opened.wait_for(lock, std::chrono::minutes(1), [&] { return self.isOpen; });
  self.hasPassed = true;
}

bool StreamGate::passed() {
  std::lock_guard<std::mutex> lock(mutex);
  return hasPassed;
}

void RunLog::add(cudaStream_t stream, std::string label) {
  Entry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Each Entry stays in pending until the log is destroyed, and unique_ptr keeps its address
    // fixed as the vector grows, so the host function's pointer stays valid.
    pending.push_back(std::make_unique<Entry>(Entry{this, std::move(label)}));
    entry = pending.back().get();
  }
  // Enqueued outside the lock, since append takes the same mutex when it runs.
  ASSERT_EQ(cudaLaunchHostFunc(stream, append, entry), cudaSuccess);
}

void RunLog::append(void* entry) {
  auto& record = *static_cast<Entry*>(entry);
  std::lock_guard<std::mutex> lock(record.log->mutex);
  record.log->ran.push_back(record.label);
}

std::vector<std::string> RunLog::entries() {
  std::lock_guard<std::mutex> lock(mutex);
  // Returns a copy taken under the lock.
  return ran;
}

bool RunLog::contains(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex);
  return std::find(ran.begin(), ran.end(), label) != ran.end();
}

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

} // namespace quorvane::test

// A host function that holds a stream until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cuda_runtime_api.h>

namespace quorvane::test {

/// Enqueued with `block`, it keeps the stream's later work waiting until
/// `open`. It opens by itself after a minute, so a failing test never hangs.
class StreamGate {
public:
  ~StreamGate() { open(); }
  void block(cudaStream_t stream);
  void open();
  /// The held host function has returned: the work it held may go on.
  bool passed();

private:
  static void wait(void* gate);
  std::mutex mutex;
  std::condition_variable opened;
  bool isOpen = false;
  bool hasPassed = false;
};

/// Records the order in which host functions ran.
class RunLog {
public:
  /// A host function appending `label`; the record lives as long as the log.
  void add(cudaStream_t stream, std::string label);
  std::vector<std::string> entries();
  bool contains(const std::string& label);

private:
  struct Entry {
    RunLog* log;
    std::string label;
  };
  static void append(void* entry);
  std::mutex mutex;
  std::vector<std::string> ran;
  std::vector<std::unique_ptr<Entry>> pending;
};

/// Waits a little so that work that wrongly went ahead has the time to run.
void settle();

} // namespace quorvane::test

/*
 * Runs one polling thread per device trap area. The thread watches the status word that the trap
 * handler sets and passes a filled report to the reporter hook or to writeCrashReport. The
 * destructor clears `buffer` so the loop ends, then joins.
 */
#include "diag/trap_buffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "context/device.h"
#include "diag/crash_report.h"
#include "diag/profiler.h"

namespace quorvane {
namespace {

// One hook for every buffer in the process; null selects the crash report.
std::atomic<TrapBuffer::Reporter> reporterHook{nullptr};

constexpr std::uint32_t statusFilled = 2;

void sleepOneRound() {
  timespec remaining{0, 20'000'000};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

} // namespace

TrapBuffer::TrapBuffer(Device& device, TrapReport* report) : device(device), buffer(report) {
  // Zeroed before the thread starts, so its first poll sees an idle status.
  std::memset(static_cast<void*>(report), 0, sizeof(TrapReport));
  thread = std::thread([this] { poll(); });
}

TrapBuffer::~TrapBuffer() {
  buffer.store(nullptr, std::memory_order_release);
  if (thread.joinable()) thread.join();
}

void TrapBuffer::setReporter(Reporter reporter) noexcept { reporterHook.store(reporter); }

void TrapBuffer::report(const TrapReport& report, Device& device) {
  // A hook replaces both the crash report and the profile flush.
  if (Reporter reporter = reporterHook.load()) return reporter(report, device);
  writeCrashReport(report, device);
  // A trapped kernel usually ends the process next.
  flushProfileBeforeAbnormalEnd();
}

void TrapBuffer::poll() {
  while (TrapReport* current = buffer.load(std::memory_order_acquire)) {
    auto* status = reinterpret_cast<std::atomic<std::uint32_t>*>(&current->status);
    if (status->load(std::memory_order_acquire) == statusFilled) {
      try {
        report(*current, device);
      } catch (...) {
      }
      // Reset only after reporting, so the handler can store the next wave; a throwing report is
      // swallowed so polling goes on.
      status->exchange(0);
      continue;
    }
    sleepOneRound();
  }
}

} // namespace quorvane

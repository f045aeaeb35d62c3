// The per-device trap buffer that the installed trap handler fills, and the
// thread that watches it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include <quorvane/export.h>

namespace quorvane {

class Device;

/// Shared with the device libraries' trap-handler code: its layout is fixed.
struct TrapReport {
  /// 0 idle; the handler sets 2 once it has stored a wave; the host resets it.
  std::uint32_t status;
  std::uint32_t m0;
  std::uint64_t vcc;
  std::uint64_t exec;
  std::uint32_t ttmp0;
  std::uint32_t ttmp1;
  std::uint32_t ttmp11;
  std::uint32_t ttmp12;
  std::uint32_t ttmp14;
  std::uint32_t ttmp15;
  std::uint32_t hwregs[32];
  std::uint32_t sgprs[106];
  /// Lane-major: register v of lane l at [l * 256 + v].
  std::uint32_t vgprs[64 * 256];
};
static_assert(sizeof(TrapReport) == 66136);
static_assert(offsetof(TrapReport, hwregs) == 48);
static_assert(offsetof(TrapReport, sgprs) == 176);
static_assert(offsetof(TrapReport, vgprs) == 600);

/// Zeroes the device's report at construction and polls it every 20 ms until
/// destroyed; a filled report (status 2) is reported and reset.
class QUORVANE_EXPORT TrapBuffer {
public:
  using Reporter = void (*)(const TrapReport& report, Device& device);

  /// `report` is the first bytes of the device's trap area.
  TrapBuffer(Device& device, TrapReport* report);
  /// Stops the thread (clears `buffer`, joins).
  ~TrapBuffer();
  TrapBuffer(const TrapBuffer&) = delete;
  TrapBuffer& operator=(const TrapBuffer&) = delete;

  /// Writes the crash report of a filled buffer to standard error; tests
  /// may put another reporter in its place.
  static void setReporter(Reporter reporter) noexcept;
  static void report(const TrapReport& report, Device& device);

  TrapReport* address() const { return buffer.load(std::memory_order_acquire); }

  Device& device;
  std::atomic<TrapReport*> buffer;

private:
  void poll();
  std::thread thread;
};

} // namespace quorvane

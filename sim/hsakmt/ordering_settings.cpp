// How the simulated engines order packets and what they let others see: the
// serial switch, the random pauses and strict fence scopes, from the
// environment at first use or set by tests.
#include <qvsim/control.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Process-wide ordering options, filled once from the environment on the first get() and changed
// afterwards only through the setters below.
struct OrderingSettings {
  static OrderingSettings& get() {
    // Never destroyed: packet processors may read it while the process exits.
    static OrderingSettings* instance = new OrderingSettings;
    return *instance;
  }

  std::atomic<bool> serial{false};
  // Stays 0 unless QVSIM_RANDOM_DELAYS or qvsimSetRandomDelays sets it.
  std::atomic<uint32_t> maxDelayMicroseconds{0};
  std::atomic<uint64_t> seed{0};
  std::atomic<bool> strictScopes{false};

 private:
  // Each variable, when unset or empty, leaves its default; any other value than the accepted ones
  // is reported on standard error and also leaves the default.
  OrderingSettings() {
    if (const char* order = std::getenv("QVSIM_AQL_ORDER"); order && *order) {
      if (std::strcmp(order, "serial") == 0)
        serial = true;
      else if (std::strcmp(order, "concurrent") != 0)
        std::fprintf(stderr, "qvsim: QVSIM_AQL_ORDER=%s is neither serial nor concurrent; ignored\n", order);
    }
    if (const char* strict = std::getenv("QVSIM_STRICT_SCOPES"); strict && *strict) {
      if (std::strcmp(strict, "1") == 0)
        strictScopes = true;
      else if (std::strcmp(strict, "0") != 0)
        std::fprintf(stderr, "qvsim: QVSIM_STRICT_SCOPES=%s is neither 0 nor 1; ignored\n", strict);
    }
    if (const char* delays = std::getenv("QVSIM_RANDOM_DELAYS"); delays && *delays) {
      char* end = nullptr;
      // The maximum is decimal and the seed base 0, so 0x or a leading 0 selects hex or octal:
      // "500,0x2a" gives 500 and 42 and "500" gives seed 0, while "500x" or a maximum above
      // UINT32_MAX, including strtoull's overflow value, is rejected.
      unsigned long long maximum = std::strtoull(delays, &end, 10);
      unsigned long long seedValue = 0;
      bool valid = end != delays && maximum <= UINT32_MAX;
      if (valid && *end == ',') {
        const char* seedText = end + 1;
        seedValue = std::strtoull(seedText, &end, 0);
        valid = end != seedText;
      }
      // Both values are kept only when the whole string was consumed, so a partly valid setting
      // changes nothing.
      if (valid && *end == '\0') {
        maxDelayMicroseconds = static_cast<uint32_t>(maximum);
        seed = seedValue;
      } else {
        std::fprintf(stderr, "qvsim: QVSIM_RANDOM_DELAYS=%s is not <max microseconds>[,seed]; ignored\n", delays);
      }
    }
  }
};

}  // namespace

// Any nonzero argument counts as serial.
extern "C" void qvsimSetAqlSerial(int serial) { OrderingSettings::get().serial.store(serial != 0); }

extern "C" int qvsimAqlSerial(void) { return OrderingSettings::get().serial.load(std::memory_order_relaxed) ? 1 : 0; }

extern "C" void qvsimSetRandomDelays(uint32_t maxMicroseconds, uint64_t seed) {
  OrderingSettings& settings = OrderingSettings::get();
  settings.seed.store(seed);
  settings.maxDelayMicroseconds.store(maxMicroseconds);
}

// A null seed pointer skips the seed; the result is the maximum delay in microseconds.
extern "C" uint32_t qvsimRandomDelays(uint64_t* seed) {
  OrderingSettings& settings = OrderingSettings::get();
  if (seed) *seed = settings.seed.load(std::memory_order_relaxed);
  return settings.maxDelayMicroseconds.load(std::memory_order_relaxed);
}

extern "C" void qvsimSetStrictScopes(int strict) { OrderingSettings::get().strictScopes.store(strict != 0); }

extern "C" int qvsimStrictScopes(void) {
  return OrderingSettings::get().strictScopes.load(std::memory_order_relaxed) ? 1 : 0;
}

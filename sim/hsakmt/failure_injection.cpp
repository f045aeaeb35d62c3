// Failure injection: rules that make the N-th call of a named entry point
// return a chosen status.
#include <qvsim/control.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct FailureRule {
  std::string function;
  uint64_t callNumber;  // absolute call count at which the rule fires; 0 = every call
  int status;
};

class FailureInjector {
 public:
  static FailureInjector& get() {
    // Never destroyed: engine threads may still call in while the process exits.
    static FailureInjector* instance = new FailureInjector;
    return *instance;
  }

  void inject(const std::string& function, unsigned nthCall, int status) {
    std::lock_guard lock(mutex);
    uint64_t base = calls[function];
    rules.push_back({function, nthCall == 0 ? 0 : base + nthCall, status});
    active.store(true, std::memory_order_release);
  }

  void clear() {
    std::lock_guard lock(mutex);
    rules.clear();
    calls.clear();
    active.store(false, std::memory_order_release);
  }

  bool check(const char* function, int* status) {
    // Counting only matters while rules exist: rules count relative to the
    // count at injection time, so calls made before any rule need no record.
    if (!active.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(mutex);
    uint64_t count = ++calls[function];
    for (auto it = rules.begin(); it != rules.end(); ++it) {
      if (it->function != function) continue;
      if (it->callNumber == 0) {
        *status = it->status;
        return true;
      }
      if (it->callNumber == count) {
        *status = it->status;
        rules.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  FailureInjector() { readEnvironment(); }

  /// QVSIM_FAIL=function:nthCall:status[,...]; malformed items are ignored.
  void readEnvironment() {
    const char* text = std::getenv("QVSIM_FAIL");
    if (!text) return;
    std::string_view rest(text);
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      size_t first = item.find(':');
      size_t second = first == std::string_view::npos ? first : item.find(':', first + 1);
      if (second == std::string_view::npos) continue;
      std::string function(item.substr(0, first));
      std::string nth(item.substr(first + 1, second - first - 1));
      std::string status(item.substr(second + 1));
      char* end = nullptr;
      unsigned long n = std::strtoul(nth.c_str(), &end, 0);
      if (nth.empty() || *end) continue;
      long s = std::strtol(status.c_str(), &end, 0);
      if (status.empty() || *end) continue;
      rules.push_back({function, n, static_cast<int>(s)});
    }
    active.store(!rules.empty(), std::memory_order_release);
  }

  std::mutex mutex;
  std::atomic<bool> active{false};
  std::unordered_map<std::string, uint64_t> calls;
  std::vector<FailureRule> rules;
};

}  // namespace

extern "C" void qvsimInjectFailure(const char* function, unsigned nthCall, int status) {
  if (function) FailureInjector::get().inject(function, nthCall, status);
}

extern "C" void qvsimClearFailures(void) { FailureInjector::get().clear(); }

extern "C" int qvsimCheckFailure(const char* function, int* status) {
  if (!function || !status) return 0;
  return FailureInjector::get().check(function, status) ? 1 : 0;
}

// Twin faults are caught with a signal handler and a jump back to the
// guarded run: twin code is compiled device code, which neither throws nor
// holds host locks, so leaving it at any instruction is what the GPU does to
// a faulting wave.
#undef _FORTIFY_SOURCE  // siglongjmp leaves a fiber's stack for the thread's own
#include "twin_faults.h"

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <ucontext.h>

#include "agent.h"
#include "hsa/system_event.h"
#include "hsa_error.h"
#include "qvsim/control.h"
#include "runtime.h"

namespace qvsim::hsa {
namespace {

struct Guard {
  sigjmp_buf jump;
  DispatchFaults* faults;
};

thread_local Guard* currentGuard = nullptr;

struct sigaction previousSegv, previousBus;

/// The fault handler's own stack, so that a fiber's overflowing stack can
/// still be reported.
class AlternateStack {
 public:
  AlternateStack() : memory_(new unsigned char[size]) {
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size;
    installed_ = sigaltstack(&stack, nullptr) == 0;
  }
  ~AlternateStack() {
    if (!installed_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  static constexpr size_t size = 64 * 1024;
  std::unique_ptr<unsigned char[]> memory_;
  bool installed_ = false;
};

bool writeAccess(const void* context) {
#if defined(__x86_64__)
  // Bit 1 of the page-fault error code: the access was a write.
  return (static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
  (void)context;
  return false;
#endif
}

void onFault(int signal, siginfo_t* info, void* context) {
  Guard* guard = currentGuard;
  if (guard == nullptr) {
    // Not twin code: the fault is the host's, handled as before the
    // simulated GPU was loaded.
    const struct sigaction& previous = signal == SIGBUS ? previousBus : previousSegv;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(signal, info, context);
      return;
    }
    sigaction(signal, &previous, nullptr);  // the access runs again and meets the previous action
    return;
  }
  uint32_t reasons = HSA_AMD_MEMORY_FAULT_PAGE_NOT_PRESENT;
  if (signal == SIGSEGV && info->si_code == SEGV_ACCERR && writeAccess(context))
    reasons = HSA_AMD_MEMORY_FAULT_READ_ONLY;
  guard->faults->recordMemoryFault(reinterpret_cast<uint64_t>(info->si_addr), reasons);
  currentGuard = nullptr;
  siglongjmp(guard->jump, 1);
}

void installFaultHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previousSegv);
    sigaction(SIGBUS, &action, &previousBus);
  });
}

/// Offsets in the trap buffer the runtime's trap handler fills.
constexpr size_t reportStatus = 0, reportExec = 16, reportTtmp0 = 24, reportTtmp1 = 28;
constexpr uint32_t reportFilled = 2;

template <typename T> void store(unsigned char* report, size_t offset, T value) {
  std::memcpy(report + offset, &value, sizeof value);
}

/// The trap buffer of the handler installed in front of HSA's own: its
/// address is the literal of the code's words 1 (low) and 3 (high).
unsigned char* installedTrapBuffer(uint32_t node) {
  void* code = nullptr;
  uint64_t codeSize = 0;
  if (qvsimTrapHandler(node, &code, &codeSize, nullptr, nullptr) == 0 || code == nullptr || codeSize < 16 ||
      Runtime::instance().isOwnTrapHandler(node, code))
    return nullptr;
  uint32_t words[4];
  std::memcpy(words, code, sizeof words);
  return reinterpret_cast<unsigned char*>(uint64_t{words[1]} | uint64_t{words[3]} << 32);
}

/// The trapped program counter: the kernel's entry, from its descriptor.
uint64_t kernelEntry(uint64_t kernelObject) {
  int64_t offset = 0;
  std::memcpy(&offset, reinterpret_cast<const void*>(kernelObject + 16), sizeof offset);
  return kernelObject + static_cast<uint64_t>(offset);
}

/// The buffer holds one wave at a time: the handler waits until the host
/// has taken the report it holds, for at most thirty seconds.
bool waitForIdleReport(unsigned char* report) {
  std::atomic_ref<uint32_t> status(*reinterpret_cast<uint32_t*>(report + reportStatus));
  for (int round = 0; round < 3000; ++round) {
    if (status.load(std::memory_order_acquire) != reportFilled) return true;
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

}  // namespace

void DispatchFaults::recordMemoryFault(uint64_t address, uint32_t reasons) noexcept {
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
  faultAddress_ = address;
  faultReasons_ = reasons;
  memoryFault_ = true;
  ended_.store(true, std::memory_order_release);
}

void DispatchFaults::trap(uint32_t trapId, uint64_t exec) {
  if (claimed_.exchange(true, std::memory_order_acq_rel)) return;
  unsigned char* report = installedTrapBuffer(agent_.nodeId);
  if (report == nullptr) {
    trapUnhandled_ = true;
  } else if (!waitForIdleReport(report)) {
    std::fprintf(stderr, "qvsim: trap on node %u not reported: the trap buffer still holds an earlier wave\n",
                 agent_.nodeId);
  } else {
    const uint64_t pc = kernelEntry(packet_.kernel_object);
    store<uint64_t>(report, reportExec, exec);
    store<uint32_t>(report, reportTtmp0, static_cast<uint32_t>(pc));
    store<uint32_t>(report, reportTtmp1, static_cast<uint32_t>((pc >> 32) & 0xFFFF) | (trapId & 0xFF) << 16);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(report + reportStatus))
        .store(reportFilled, std::memory_order_release);
    // The trapped wave stays in the handler until the host has taken its
    // report, so the dispatch completes after the crash report is out.
    waitForIdleReport(report);
  }
  ended_.store(true, std::memory_order_release);
}

void DispatchFaults::deliver() {
  if (trapUnhandled_) throw HsaError(HSA_STATUS_ERROR_EXCEPTION, "trap without a trap handler");
  if (!memoryFault_) return;
  hsa_amd_event_t event{};
  event.event_type = HSA_AMD_GPU_MEMORY_FAULT_EVENT;
  event.memory_fault.agent = agent_.handle();
  event.memory_fault.virtual_address = faultAddress_;
  event.memory_fault.fault_reason_mask = faultReasons_;
  Runtime::instance().deliverEvent(event);
  // The handlers returned: the queue stops as after any fault.
  throw HsaError(HSA_STATUS_ERROR_MEMORY_APERTURE_VIOLATION, "twin memory fault");
}

bool runGuarded(DispatchFaults& faults, void (*body)(void*), void* data) {
  installFaultHandler();
  static thread_local AlternateStack alternateStack;
  Guard guard;
  guard.faults = &faults;
  Guard* const outer = currentGuard;
  // The handler blocks no signal (SA_NODEFER, empty mask), so a jump out of
  // it leaves the mask as it was: nothing to save, and no system call per
  // dispatch to save it.
  if (sigsetjmp(guard.jump, 0) != 0) {
    currentGuard = outer;
    return false;
  }
  currentGuard = &guard;
  try {
    body(data);
  } catch (...) {
    currentGuard = outer;
    throw;
  }
  currentGuard = outer;
  return true;
}

DispatchFaults* currentDispatchFaults() { return currentGuard != nullptr ? currentGuard->faults : nullptr; }

}  // namespace qvsim::hsa

extern "C" void qvsimTwinTrap(uint32_t trap_id, uint64_t exec) {
  using namespace qvsim::hsa;
  Guard* guard = currentGuard;
  if (guard == nullptr) {
    std::fprintf(stderr, "qvsim: a trap outside a twin's dispatch\n");
    std::abort();
  }
  guard->faults->trap(trap_id, exec);
  currentGuard = nullptr;
  siglongjmp(guard->jump, 1);
}

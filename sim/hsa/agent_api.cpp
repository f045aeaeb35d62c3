// Entry points of start-up, system information, agents and ISAs.
#include <cstring>

#include "clock.h"
#include "failure_injection.h"
#include "hsa_error.h"
#include "runtime.h"

using namespace qvsim::hsa;

extern "C" {

hsa_status_t hsa_init(void) {
  // The injection point is checked first, ahead of the runtime call.
  QVSIM_HSA_INJECTION_POINT("hsa_init");
  return guardedCall([] { return Runtime::instance().init(); });
}

hsa_status_t hsa_shut_down(void) {
  QVSIM_HSA_INJECTION_POINT("hsa_shut_down");
  return guardedCall([] { return Runtime::instance().shutDown(); });
}

hsa_status_t hsa_system_get_info(hsa_system_info_t attribute, void* value) {
  QVSIM_HSA_INJECTION_POINT("hsa_system_get_info");
  // Comes before the null check on value.
  QVSIM_HSA_REQUIRE_INIT();
  if (value == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  switch (attribute) {
    case HSA_SYSTEM_INFO_VERSION_MAJOR:
    // Both version attributes answer 1, as a 16-bit value.
    case HSA_SYSTEM_INFO_VERSION_MINOR: *static_cast<uint16_t*>(value) = 1; break;
    case HSA_SYSTEM_INFO_TIMESTAMP: *static_cast<uint64_t*>(value) = systemTimestamp(); break;
    case HSA_SYSTEM_INFO_TIMESTAMP_FREQUENCY: *static_cast<uint64_t*>(value) = systemTimestampFrequency; break;
    // Reports the largest uint64_t as the longest signal wait.
    case HSA_SYSTEM_INFO_SIGNAL_MAX_WAIT: *static_cast<uint64_t*>(value) = UINT64_MAX; break;
    case HSA_SYSTEM_INFO_ENDIANNESS: *static_cast<uint32_t*>(value) = 0; break;     // little
    case HSA_SYSTEM_INFO_MACHINE_MODEL: *static_cast<uint32_t*>(value) = 1; break;  // large
    // All 128 bytes are zeroed, so no extension is reported.
    case HSA_SYSTEM_INFO_EXTENSIONS: std::memset(value, 0, 128); break;
    default: return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  }
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_iterate_agents(hsa_status_t (*callback)(hsa_agent_t agent, void* data), void* data) {
  QVSIM_HSA_INJECTION_POINT("hsa_iterate_agents");
  QVSIM_HSA_REQUIRE_INIT();
  if (callback == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  // Agents are visited in the order agents() returns them; a callback status other than success,
  // such as HSA_STATUS_INFO_BREAK, stops the walk and is returned unchanged.
  for (Agent* agent : Runtime::instance().agents()) {
    hsa_status_t status = callback(agent->handle(), data);
    if (status != HSA_STATUS_SUCCESS) return status;
  }
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_agent_get_info(hsa_agent_t agent, hsa_agent_info_t attribute, void* value) {
  QVSIM_HSA_INJECTION_POINT("hsa_agent_get_info");
  QVSIM_HSA_REQUIRE_INIT();
  // An agent the runtime does not find returns INVALID_AGENT before value is looked at.
  const Agent* found = Runtime::instance().findAgent(agent);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_AGENT;
  // agentInfo runs inside guardedCall, while isaInfo below is called directly.
  return guardedCall([&] { return agentInfo(*found, attribute, value); });
}

hsa_status_t hsa_agent_iterate_isas(hsa_agent_t agent, hsa_status_t (*callback)(hsa_isa_t isa, void* data),
                                    void* data) {
  QVSIM_HSA_INJECTION_POINT("hsa_agent_iterate_isas");
  QVSIM_HSA_REQUIRE_INIT();
  const Agent* found = Runtime::instance().findAgent(agent);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_AGENT;
  // The agent is checked before the callback, so a bad agent is reported even when the callback is
  // also null.
  if (callback == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  for (const auto& isa : found->isas) {
    // Each ISA handle is the Isa's address, the form isaFromHandle checks.
    hsa_status_t status = callback(hsa_isa_t{reinterpret_cast<uint64_t>(isa.get())}, data);
    if (status != HSA_STATUS_SUCCESS) return status;
  }
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_isa_get_info_alt(hsa_isa_t isa, hsa_isa_info_t attribute, void* value) {
  QVSIM_HSA_INJECTION_POINT("hsa_isa_get_info_alt");
  QVSIM_HSA_REQUIRE_INIT();
  // Handles are checked by isaFromHandle's alignment and magic test, not against a list.
  const Isa* found = isaFromHandle(isa);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_ISA;
  return isaInfo(*found, attribute, value);
}

hsa_status_t hsa_isa_iterate_wavefronts(hsa_isa_t isa, hsa_status_t (*callback)(hsa_wavefront_t wavefront, void* data),
                                        void* data) {
  QVSIM_HSA_INJECTION_POINT("hsa_isa_iterate_wavefronts");
  QVSIM_HSA_REQUIRE_INIT();
  const Isa* found = isaFromHandle(isa);
  if (found == nullptr) return HSA_STATUS_ERROR_INVALID_ISA;
  if (callback == nullptr) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  for (uint32_t size : found->wavefrontSizes) {
    // Wavefront handles are the sizes themselves, 32 or 64, the only handles
    // hsa_wavefront_get_info accepts.
    hsa_status_t status = callback(wavefrontHandle(size), data);
    if (status != HSA_STATUS_SUCCESS) return status;
  }
  return HSA_STATUS_SUCCESS;
}

hsa_status_t hsa_wavefront_get_info(hsa_wavefront_t wavefront, hsa_wavefront_info_t attribute, void* value) {
  QVSIM_HSA_INJECTION_POINT("hsa_wavefront_get_info");
  QVSIM_HSA_REQUIRE_INIT();
  // The handle is checked before value and attribute, so a bad handle reports INVALID_WAVEFRONT
  // even with a null value.
  if (wavefront.handle != 32 && wavefront.handle != 64) return HSA_STATUS_ERROR_INVALID_WAVEFRONT;
  // SIZE is the only attribute answered; it writes the handle back as a 32-bit size.
  if (value == nullptr || attribute != HSA_WAVEFRONT_INFO_SIZE) return HSA_STATUS_ERROR_INVALID_ARGUMENT;
  *static_cast<uint32_t*>(value) = static_cast<uint32_t>(wavefront.handle);
  return HSA_STATUS_SUCCESS;
}

}  // extern "C"

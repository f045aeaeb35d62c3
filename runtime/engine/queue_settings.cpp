/*
 * Builds a device's queue settings from environment variables, with defaults that depend on the
 * ISA generation; getEnvInt's last two arguments bound each count.
 */
#include "engine/queue_settings.h"

#include "foundation/environment.h"

namespace quorvane::Graph {

QueueSettings readQueueSettings(const IsaGeneration& isa) {
  QueueSettings settings;
  settings.computeQueueCount =
      static_cast<std::uint32_t>(getEnvInt("VELDO_AMD_COMPUTE_QUEUE_COUNT", isa.major == 9 ? 1 : 3, 1, 256));
  settings.sdmaQueueCount = static_cast<std::uint32_t>(getEnvInt("VELDO_AMD_SDMA_QUEUE_COUNT", 1, 0, 256));
  settings.forceSystemScope = getEnvBool("VELDO_AMD_FORCE_SYSTEM_SCOPE", isa.major == 12);
  // On by default only for gfx9.0 steppings other than 10.
  settings.sdmaMostlyDisabled =
      getEnvBool("VELDO_AMD_SDMA_QUEUE_MOSTLY_DISABLE", isa.major == 9 && isa.minor == 0 && isa.stepping != 10);
  return settings;
}

} // namespace quorvane::Graph

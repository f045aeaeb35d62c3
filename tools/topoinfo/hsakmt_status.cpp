/*
 * Turns a nonzero HSAKMT status into a runtime_error naming the code and, when given, the failed
 * action.
 */
#include "hsakmt_status.h"

#include <stdexcept>
#include <string>

namespace topoinfo {

void checkHsakmtStatus(std::int32_t status, std::string_view action) {
  if (status == 0) return;
  std::string text = "HSAKMT Error " + std::to_string(status);
  if (!action.empty()) text.append(": Could not ").append(action);
  throw std::runtime_error(text);
}

} // namespace topoinfo

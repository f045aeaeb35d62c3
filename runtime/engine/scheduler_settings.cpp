/*
 * Builds the scheduler's tuning settings from environment variables: a table pairs each variable
 * with the field it sets, its default and its allowed range, and fromEnvironment reads every row
 * through getEnvInt.
 */
#include "engine/scheduler_settings.h"

#include <climits>

#include "foundation/environment.h"

namespace quorvane::Graph {
namespace {

struct SettingRow {
  const char* variable;
  std::int32_t SchedulerSettings::*field;
  std::int32_t defaultValue;
  std::int32_t minimum;
  std::int32_t maximum;
};

// The defaults match the header's initializers, and only the root-tries row accepts the full int32
// range.
constexpr SettingRow settingRows[] = {
    {"VELDO_SCHEDULER_DEFER_THRESHOLD", &SchedulerSettings::deferThreshold, 14, 0, 4096},
    {"VELDO_SCHEDULER_MAX_DEFER_ROOT_TRIES", &SchedulerSettings::maxDeferRootTries, 4, INT_MIN, INT_MAX},
    {"VELDO_SCHEDULER_MAX_CHAIN_DEPTH", &SchedulerSettings::maxChainDepth, 256, 0, 4096},
};

} // namespace

SchedulerSettings SchedulerSettings::fromEnvironment() {
  SchedulerSettings settings;
  for (const SettingRow& row : settingRows)
    settings.*row.field = getEnvInt(row.variable, row.defaultValue, row.minimum, row.maximum);
  return settings;
}

} // namespace quorvane::Graph

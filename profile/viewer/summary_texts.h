// Texts of the summary's grouping keys, and the breakdowns of a set of
// memory operations by where, how and in what shape they ran.
#pragma once

#include <string>

#include "summary_statistics.h"

namespace quorvane::profiler {

/// "<<<grid, block, dynamic shared>>>".
std::string formatLaunchParameters(const LaunchParameters& key, bool si);
/// "2D host to device 0", "1D on device 1".
std::string describeMemOpParameters(const MemOpParameters& key);
/// describeMemOpParameters, then " of <size>B".
std::string describeMemOpSizeParameters(const MemOpSizeParameters& key, bool si);

/// A count with its share of `reference` (none when it is 0).
std::string countShare(bool si, std::uint64_t n, std::uint64_t reference, const char* label = "");

/// Copy directions and fill targets.
void printMemOpLocations(const MemOpStatistics& statistics, bool si);
/// Dimensionalities, fill widths and implementations.
void printMemOpShapes(const MemOpStatistics& statistics, bool si);

} // namespace quorvane::profiler

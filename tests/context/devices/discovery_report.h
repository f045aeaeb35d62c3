// What a child process saw of the initialization, printed for its parent.
#pragma once

#include <string>

namespace quorvane::testing {

/// Runs the initialization through cudaGetDeviceCount and prints, between
/// markers, the result codes of three calls, the stored failure and one
/// line per device.
void printDiscoveryReport();

/// The part of `output` between the report's markers.
std::string discoveryReport(const std::string& output);

} // namespace quorvane::testing

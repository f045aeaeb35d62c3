// Small profiles whose dump and summary the viewer's tests know line by line.
#pragma once

#include <string>

namespace quorvane::testing {

/// One API with two calls, a gfx90a device, one kernel launched once, a
/// host-to-device copy, a device-to-host copy through pinned memory and a
/// fill; End at 1 ms.
std::string sampleProfile();

/// Two devices (gfx90a, and gfx1100 whose kernels run in WGP mode), three
/// kernels with several launches, copies in three directions and fills of two
/// widths; API calls of three APIs.
std::string summaryProfile();

/// The record stream of summaryProfile(), uncompressed.
std::string summaryRecords();

} // namespace quorvane::testing

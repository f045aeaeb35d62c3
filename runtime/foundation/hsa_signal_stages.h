// The stages of a signal wait, for waits that shorten or skip some of them.
#pragma once

#include <cstdint>

#include <quorvane/export.h>

#include "foundation/hsa_signal.h"

namespace quorvane {

/// True once the value is at or below `threshold` within `signalSpinRounds`
/// rounds of four reads; false when it is still above.
QUORVANE_EXPORT bool spinOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold);

/// True once the value is at or below `threshold` within `reads` reads, each
/// followed by a yield; false when it is still above.
QUORVANE_EXPORT bool yieldOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold, unsigned reads);

/// Blocks in the HSA runtime until the value is at or below `threshold`, as
/// `waitHsaSignal` does after it has yielded: without a time-out, or in
/// slices when `check` is given. False only when `check` gave up first.
QUORVANE_EXPORT bool blockOnHsaSignal(const HsaSignalRecord& record, std::int64_t threshold,
                                      const SignalWaitCheck* check = nullptr);

} // namespace quorvane

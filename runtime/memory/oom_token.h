// The out-of-memory signal of the HSAKMT allocation primitives.
#pragma once

namespace quorvane {

/// Thrown when the kernel driver reports out of memory, so that the region
/// allocators can collect unused blocks and retry. Deliberately no standard
/// exception: nothing but the allocators' commit path may catch it, and they
/// always turn it into "Host memory exhausted" or "Device memory exhausted".
struct OOMToken {};

} // namespace quorvane

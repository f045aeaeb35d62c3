// Values of the runtime enumerators as two sets of declarations give them:
// ours and the installed CUDA 13 headers. Each table comes from its own
// translation unit because both declare the same names.
#pragma once

#include <span>

namespace quorvane::test {

struct EnumeratorValue {
    const char* name;
    long long value;
};

struct EnumeratorDifference {
    const char* name;
    long long value;
    const char* reason;
};

/// Every compared enumerator, as our headers declare it.
std::span<const EnumeratorValue> ourRuntimeEnumerators();
/// The same enumerators, in the same order, as the CUDA 13 headers declare them.
std::span<const EnumeratorValue> cuda13RuntimeEnumerators();
/// Our enumerators that CUDA 13 dropped or renumbered, with the reason.
std::span<const EnumeratorDifference> ourDifferingEnumerators();

} // namespace quorvane::test

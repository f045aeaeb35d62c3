// Readers of the runtime's configuration variables.
//
// Every boolean and every bounded integer variable goes through these two,
// so all of them share one set of rules and one set of failure texts. They
// read the environment afresh on each call: callers read a variable where it
// takes effect (at load, at initialization, at a device's set-up, or each
// time a switch applies).
#pragma once

#include <quorvane/export.h>

namespace quorvane {

/// Unset: `defaultValue`. False for an empty value, for a value made only of
/// zero digits and at most one point ("0", "00", "0.0", "0.", "."), and for
/// "no", "off" and "false" in lower case, with a leading capital or in
/// capitals. Anything else is true.
QUORVANE_EXPORT bool getEnvBool(const char* name, bool defaultValue);

/// Unset: `defaultValue`, without a bounds test. Otherwise the value must be
/// a whole base-10 number that fits in 32 bits (leading blanks and one sign
/// allowed, nothing after the digits), else code 3 "%s is not set to a valid
/// integer"; outside [minimum, maximum] it is code 3 "%s is out of range:
/// [%i, %i]". Throws veldo::ErrorCodeException<cudaError>.
QUORVANE_EXPORT int getEnvInt(const char* name, int defaultValue, int minimum, int maximum);

} // namespace quorvane

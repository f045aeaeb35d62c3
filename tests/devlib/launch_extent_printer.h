// How GoogleTest prints a launch extent in its failure messages.
#pragma once

#include <ostream>

#include "launch_geometry.h"

namespace quorvane::devlib {

inline void PrintTo(const LaunchExtent& e, std::ostream* out) {
  *out << "(" << e.x << ", " << e.y << ", " << e.z << ")";
}

} // namespace quorvane::devlib

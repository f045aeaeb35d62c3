// Debug names of threads and work items.
#pragma once

namespace quorvane::Debug {

/// A debug-only argument such as the name of a job thread. It is empty, so
/// passing names costs nothing in a release build; call sites keep their
/// names for the reader.
template <class T>
struct Argument {
  constexpr Argument() = default;
  constexpr Argument(T) {}
};

} // namespace quorvane::Debug

// An address held as a number, as the system calls and messages take it.
#pragma once

#include <cstdint>

namespace quorvane {

/// For %llx in messages.
inline unsigned long long hexAddress(std::uint64_t address) { return static_cast<unsigned long long>(address); }

inline void* addressPointer(std::uint64_t address) { return reinterpret_cast<void*>(address); }

} // namespace quorvane

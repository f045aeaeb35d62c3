// The object behind an NVTX domain handle: the domain's registered strings
// and its range counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <quorvane/export.h>

#include "foundation/handle_store.h"

namespace quorvane {

/// One NVTX domain. The handle an application holds is the object's address
/// (exported for the tests, which read what a domain keeps). Domains live in
/// the runtime's handle arena, so that a destroyed domain, another kind of
/// handle or garbage passed as a domain is recognised and refused
/// (nvtx_domain_handle.h).
///
/// Any number of threads may use one domain at once: the string lists are
/// appended under the domain's mutex (never held while another lock is), and
/// the counters are atomic, so concurrent
/// registrations get distinct indices and every push, pop and start moves
/// the shared counters by exactly one.
class QUORVANE_EXPORT NvtxDomain : public HandleObject<HandleKind::nvtxDomain> {
public:
  NvtxDomain() = default;
  explicit NvtxDomain(std::string name) : name(std::move(name)) {}
  explicit NvtxDomain(std::wstring name) : wideName(std::move(name)) {}
  NvtxDomain(const NvtxDomain&) = delete;
  NvtxDomain& operator=(const NvtxDomain&) = delete;

  /// Appends a copy; returns its 0-based index among the narrow strings.
  std::size_t registerString(std::string string);
  /// Appends a copy; returns its 0-based index among the wide strings.
  std::size_t registerString(std::wstring string);

  /// Raises the push depth; returns the depth after.
  int push() { return pushDepth.fetch_add(1, std::memory_order_relaxed) + 1; }
  /// Lowers the push depth; returns the depth before. Balance is not checked.
  int pop() { return pushDepth.fetch_sub(1, std::memory_order_relaxed); }
  /// Returns the next range id; ids count up from 0.
  std::uint64_t startRange() { return nextRangeId.fetch_add(1, std::memory_order_relaxed); }

  /// The narrow name, empty for a domain created from a wide name.
  const std::string& narrowDomainName() const { return name; }
  /// The wide name, empty for a domain created from a narrow name.
  const std::wstring& wideDomainName() const { return wideName; }
  /// A copy of the registered string at `index`, or nothing past the end.
  bool narrowString(std::size_t index, std::string& string) const;
  bool wideString(std::size_t index, std::wstring& string) const;

private:
  mutable std::mutex stringsMutex;  ///< guards strings and wideStrings
  std::vector<std::string> strings;
  std::string name;
  std::vector<std::wstring> wideStrings;
  std::wstring wideName;
  std::atomic<std::uint64_t> nextRangeId{0};
  std::atomic<std::int32_t> pushDepth{-1};
};

/// The domain behind a null handle, named "default", and that of the
/// functions without a domain parameter. Built when the library loads and
/// never destroyed: threads may still annotate while the process exits,
/// after the library's static objects are gone.
QUORVANE_EXPORT NvtxDomain& defaultNvtxDomain();

} // namespace quorvane

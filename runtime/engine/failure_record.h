// Why scheduled work did not happen, shared by everything that failed of it.
#pragma once

#include <atomic>
#include <memory>

#include <quorvane/export.h>
#include <veldo/exception.h>

namespace quorvane::Graph {

/// One failure of the engine: the work that failed first and every piece of
/// work that failed because of it (an engine that stopped fails all it
/// held) share one record. The application learns of it once: whichever
/// stream or wait reports it first marks it, and a stream that holds it for
/// a later report lets it go then. A call whose own work failed still fails,
/// marked or not: its work did not happen.
class QUORVANE_EXPORT FailureRecord final : public veldo::ErrorCodeException<cudaError>,
                                            public std::enable_shared_from_this<FailureRecord> {
public:
  FailureRecord(cudaError code, const char* message) : ErrorCodeException(code, message) {}
  explicit FailureRecord(const veldo::ErrorCodeException<cudaError>& error) : ErrorCodeException(error) {}
  /// A thrown copy carries the error and the shared record it was made
  /// from, not the mark: work that fails by rethrowing it (a host step that
  /// waited for failed work, a stopped engine refusing work) shares that
  /// record, and so is the same failure.
  FailureRecord(const FailureRecord& other)
      : ErrorCodeException(other), enable_shared_from_this(), origin(other.shared()) {}
  FailureRecord& operator=(const FailureRecord&) = delete;

  /// The shared record this one is, or is a copy of; null for a record that
  /// no shared pointer holds.
  std::shared_ptr<const FailureRecord> shared() const {
    return origin ? origin : weak_from_this().lock();
  }

  /// Marks the failure reported; true for the first caller only.
  bool claimReport() const noexcept {
    return sharedByUnrelated || !reported.exchange(true, std::memory_order_acq_rel);
  }
  void markReported() const noexcept { reported.store(true, std::memory_order_release); }
  bool wasReported() const noexcept { return !sharedByUnrelated && reported.load(std::memory_order_acquire); }

  /// For the record that stands in when memory runs out: it stands for
  /// unrelated failures, each of which is reported.
  void markSharedByUnrelated() noexcept { sharedByUnrelated = true; }

private:
  mutable std::atomic<bool> reported{false};
  bool sharedByUnrelated = false;
  std::shared_ptr<const FailureRecord> origin;
};

using Failure = std::shared_ptr<const FailureRecord>;

} // namespace quorvane::Graph

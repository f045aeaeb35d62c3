// Stand-in stream operations that count what the contexts do with streams:
// each stream is a numbered heap object; destroying one records its number.
#pragma once

#include <cstddef>
#include <map>

#include "context/cuda_context_streams.h"

namespace quorvane::test {

/// Installs the stand-ins for its lifetime and forgets earlier records.
class FakeStreams {
public:
  FakeStreams();
  ~FakeStreams();
  FakeStreams(const FakeStreams&) = delete;
  FakeStreams& operator=(const FakeStreams&) = delete;

  /// Number of the stream behind a pointer the context handed out.
  static int numberOf(Stream* stream);
  /// How often each stream number was destroyed.
  std::map<int, int> destructions() const;
  int created() const;
  /// Makes every stream report pending work (or none).
  static void setBusy(bool busy);

private:
  ContextStreamHooks previous_;
};

} // namespace quorvane::test

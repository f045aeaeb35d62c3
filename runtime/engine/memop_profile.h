// What a stream's copy or fill tells the profile writer, which sits above the
// engine: the engine describes the operation, the owner of the writer records
// it.
#pragma once

#include <cstdint>
#include <functional>

#include <quorvane/profile_format.h>

namespace quorvane {

class MemoryDevice;
class Stream;
class StreamWork;

namespace Graph {
class Node;
}

/// One copy or fill as issued. Device sides are named by the memory's
/// device; null means host memory.
struct MemOpFacts {
  Profile::v0::Records::MemOp::Kind kind = Profile::v0::Records::MemOp::Kind::Copy;
  Profile::v0::Records::MemOp::Implementation implementation = Profile::v0::Records::MemOp::Implementation::Host;
  std::uint8_t dimensions = 1;
  bool staged = false;
  const MemoryDevice* destination = nullptr;
  /// Copies only.
  const MemoryDevice* source = nullptr;
  /// Fills only: bytes per element.
  std::uint8_t elementWidth = 1;
  /// Bytes of a copy, elements of a fill.
  std::uint64_t size = 0;
};

/// When memory operations are recorded, makes `work` end in a node that
/// records the operation once its exit node has completed, with the GPU
/// times of `timed` (a node the exit follows; the exit itself when null);
/// otherwise leaves it as it is. Callers test that the stream's library has
/// a profiler first, so that nothing else is paid while profiling is off.
void recordMemOpWhenDone(Stream& stream, StreamWork& work, const MemOpFacts& facts,
                         Graph::Node* timed = nullptr);

/// The host's own copy or fill `operation` wrapped so that, when memory
/// operations are recorded, it reads the host time before it starts and
/// records itself once done; `operation` itself otherwise.
std::function<void()> recordedHostOperation(Stream& stream, const MemOpFacts& facts,
                                            std::function<void()> operation);

} // namespace quorvane

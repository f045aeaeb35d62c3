/*
 * Stream hooks are swapped for fakes for as long as a FakeStreams object lives. Each constructed
 * stream takes a number from a shared counter that starts at 1, each destroy is tallied per number
 * under a mutex, and idleness follows a shared busy flag. The constructor clears the tallies and
 * the counter before installing the hooks; the destructor clears the busy flag and reinstalls the
 * hooks it replaced.
 */
#include "fake_streams.h"

#include <atomic>
#include <mutex>

namespace quorvane::test {
namespace {

struct FakeStream {
  int number;
};

std::atomic<int> streamCount{0};
std::atomic<bool> streamsBusy{false};
std::mutex recordMutex;
std::map<int, int> destroyed;

Stream* construct(CUDAContext&, bool) {
  // fetch_add returns the previous count, so numbering starts at 1 and the latest number equals
  // created().
  return reinterpret_cast<Stream*>(new FakeStream{streamCount.fetch_add(1) + 1});
}

void destroy(Stream* stream) {
  auto* fake = reinterpret_cast<FakeStream*>(stream);
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    // A count above 1 for any number shows the same stream was destroyed more than once.
    ++destroyed[fake->number];
  }
  delete fake;
}

void setLegacyLink(Stream&, Stream*) {}
// finishAndCheckIdle always reports idle, while isIdle follows setBusy.
bool finishAndCheckIdle(Stream&) { return true; }
bool isIdle(Stream&) { return !streamsBusy.load(); }

} // namespace

FakeStreams::FakeStreams() {
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    destroyed.clear();
  }
  streamCount.store(0);
  ContextStreamHooks hooks;
  hooks.construct = construct;
  hooks.destroy = destroy;
  hooks.setLegacyLink = setLegacyLink;
  hooks.finishAndCheckIdle = finishAndCheckIdle;
  hooks.isIdle = isIdle;
  previous_ = installContextStreamHooks(hooks);
}

FakeStreams::~FakeStreams() {
  streamsBusy.store(false);
  installContextStreamHooks(previous_);
}

int FakeStreams::numberOf(Stream* stream) { return reinterpret_cast<FakeStream*>(stream)->number; }

std::map<int, int> FakeStreams::destructions() const {
  std::lock_guard<std::mutex> lock(recordMutex);
  return destroyed;
}

int FakeStreams::created() const { return streamCount.load(); }

void FakeStreams::setBusy(bool busy) { streamsBusy.store(busy); }

} // namespace quorvane::test

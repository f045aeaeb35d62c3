// A stream's helper streams on other devices and its user pointers.
#include <mutex>

#include "engine/stream.h"
#include "engine/stream_context.h"

namespace quorvane {

Stream* Stream::getHelperStream(std::uint32_t ordinal) {
  std::shared_ptr<char> token;
  {
    std::lock_guard<ByteSpinLock> lock(workLock);
    if (ordinal < helperStreams.size() && helperStreams[ordinal]) return helperStreams[ordinal];
    if (!helperToken) helperToken = std::make_shared<char>();
    token = helperToken;
  }
  // The context may create the stream (and set up its device): not under
  // this stream's lock.
  Stream* helper = owner->acquireHelperStreamOn(ordinal, token);
  std::lock_guard<ByteSpinLock> lock(workLock);
  if (helperStreams.size() <= ordinal) helperStreams.resize(ordinal + 1, nullptr);
  // A racing caller's helper wins; ours stays bound to the same token and
  // is reused once this stream is gone.
  if (!helperStreams[ordinal]) helperStreams[ordinal] = helper;
  return helperStreams[ordinal];
}

void Stream::setUserPointer(const void* key, std::shared_ptr<void> value) {
  std::lock_guard<ByteSpinLock> lock(workLock);
  userPointers[key] = std::move(value);
}

std::shared_ptr<void> Stream::getUserPointer(const void* key) {
  std::lock_guard<ByteSpinLock> lock(workLock);
  auto entry = userPointers.find(key);
  return entry == userPointers.end() ? nullptr : entry->second;
}

void Stream::removeUserPointers(const void* first, const void* last) {
  std::lock_guard<ByteSpinLock> lock(workLock);
  userPointers.erase(userPointers.lower_bound(first), userPointers.upper_bound(last));
}

} // namespace quorvane

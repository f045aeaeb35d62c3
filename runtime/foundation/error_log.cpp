#include <quorvane/error_log.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <thread>

#include <llvm/ADT/SmallVector.h>

#include "foundation/api_error.h"

namespace quorvane {
namespace {

constexpr char truncationLine[] = "---- MESSAGE BUFFER TRUNCATED\n";
constexpr std::size_t truncationLineLength = sizeof(truncationLine) - 1;

std::size_t decimalDigits(std::size_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

} // namespace

ErrorLog::ErrorLog() : slots(slotCount) {}

void ErrorLog::setOutput(const char* value) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!value || !*value) return;
  filePath.clear();
  if (std::strcmp(value, "stderr") == 0) {
    output = &std::cerr;
  } else if (std::strcmp(value, "stdout") == 0) {
    output = &std::cout;
  } else {
    output = nullptr;
    filePath = value;
  }
}

void ErrorLog::openFile() {
  const std::string path = std::move(filePath);
  filePath.clear();
  file.open(path, std::ios::out | std::ios::trunc);
  if (!file.is_open()) {
    // Said once, here: the messages themselves would be lost silently.
    std::fprintf(stderr, "Could not open the error log file named by CUDA_LOG_FILE (%s): %s\n", path.c_str(),
                 std::strerror(errno));
    return;
  }
  output = &file;
}

void ErrorLog::add(const char* apiName, std::string_view message) {
  std::size_t threadHash = std::hash<std::thread::id>()(std::this_thread::get_id());
  std::size_t length =
      28 + decimalDigits(threadHash) + std::strlen(apiName) + message.size();

  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  long milliseconds = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - seconds).count());
  std::time_t time = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  localtime_r(&time, &local);

  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::string& slot = slots[head];
  slot.resize(length);
  // The text fills the slot exactly; snprintf writes its NUL into the
  // string's own terminator position.
  std::snprintf(slot.data(), length + 1, "[%02d:%02d:%02d.%03ld][%lu][CUDA][E][%s] %.*s",
                local.tm_hour, local.tm_min, local.tm_sec, milliseconds,
                static_cast<unsigned long>(threadHash), apiName,
                static_cast<int>(message.size()), message.data());
  if (++head == slotCount) {
    head = 0;
    wrapped = true;
  }

  // A snapshot, so that a callback may register or unregister callbacks.
  llvm::SmallVector<LogCallback, 8> snapshot;
  for (const auto& callback : callbacks) snapshot.push_back(*callback);
  for (const LogCallback& callback : snapshot)
    callback.function(callback.user, 0, slot.c_str(), slot.size());

  // Flushed with every message: the library context lives until the process
  // ends and is never destroyed, so nothing else would write the buffer out.
  if (!filePath.empty()) openFile();
  if (output) *output << slot << std::endl;
}

ErrorLog::LogCallback* ErrorLog::addCallback(CallbackFunction function, void* user) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  callbacks.push_back(std::make_unique<LogCallback>(LogCallback{function, user}));
  return callbacks.back().get();
}

void ErrorLog::removeCallback(const void* handle) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::erase_if(callbacks, [handle](const auto& callback) { return callback.get() == handle; });
}

std::uint32_t ErrorLog::current() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return head;
}

ErrorLog::Window ErrorLog::window(std::uint32_t iterator) const {
  if (!wrapped) {
    // Slots [0, head) hold messages; an iterator at or past the head names
    // no message yet.
    if (iterator == fromOldest) return {0, head};
    if (iterator >= head) return {head, 0};
    return {iterator, head - iterator};
  }
  // Every slot holds a message and the newest is in head - 1; the window
  // runs up to and including it.
  if (iterator == fromOldest) return {head, slotCount};
  if (iterator >= slotCount) return {head, 0};
  return {iterator, (head + slotCount - iterator) % slotCount};
}

std::uint32_t ErrorLog::dumpToMemory(std::uint32_t iterator, char* buffer, std::uint64_t* size) const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The head before anything is written: a message that a callback or a
  // stream adds on this thread during the dump belongs to the next window.
  const std::uint32_t next = head;
  Window range = window(iterator);
  auto slotAt = [&](std::uint32_t i) -> const std::string& {
    return slots[(range.start + i) % slotCount];
  };

  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < range.count; ++i) total += slotAt(i).size() + 1;
  if (range.count == 0 || total == 0) {
    *size = 0;
    return next;
  }
  if (*size < slotAt(0).size() + 1 + 32) {
    *size = 0;
    throw ApiError(cudaErrorInvalidValue, "Log buffer was too small to hold any messages");
  }

  char* out = buffer;
  std::uint64_t remaining = *size;
  if (remaining < total) {
    std::memcpy(out, truncationLine, truncationLineLength);
    out += truncationLineLength;
    remaining -= truncationLineLength;
  }
  // Each message takes its text and one line end; the last line end becomes
  // the terminating NUL, so a buffer of exactly `total` bytes holds them all.
  for (std::uint32_t i = 0; i < range.count; ++i) {
    const std::string& message = slotAt(i);
    if (remaining < message.size() + 1) break;
    std::memcpy(out, message.data(), message.size());
    out[message.size()] = '\n';
    out += message.size() + 1;
    remaining -= message.size() + 1;
  }
  out[-1] = '\0';
  *size = total;
  return next;
}

std::uint32_t ErrorLog::dumpToStream(std::uint32_t iterator, std::ostream& out) const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const std::uint32_t next = head;
  Window range = window(iterator);
  for (std::uint32_t i = 0; i < range.count; ++i) out << slots[(range.start + i) % slotCount] << '\n';
  return next;
}

} // namespace quorvane

// The runtime's error log: the last 128 messages of failed API calls.
//
// Part of the library context's layout, hence exported with it; only the
// runtime itself calls these operations.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

class QUORVANE_EXPORT ErrorLog {
public:
  using CallbackFunction = void (*)(void* user, int level, const char* text, std::uint64_t length);

  /// A registered callback; its address is the handle the application gets.
  struct LogCallback {
    CallbackFunction function;
    void* user;
  };

  static constexpr std::uint32_t slotCount = 128;
  /// The iterator value that means "from the oldest message kept".
  static constexpr std::uint32_t fromOldest = 0xFFFFFFFFu;

  ErrorLog();
  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  /// "stderr", "stdout" or a file path; empty changes nothing. A file is
  /// created (or truncated) when the first message arrives, so a program
  /// that never fails leaves none behind; one that cannot be opened is
  /// reported once on standard error and leaves the log without an output.
  void setOutput(const char* value);

  /// Formats "[hh:mm:ss.mmm][thread hash][CUDA][E][apiName] message" into the
  /// next slot, passes it to every callback and writes it to the output,
  /// flushed.
  void add(const char* apiName, std::string_view message);

  LogCallback* addCallback(CallbackFunction function, void* user);
  /// Removes every registration with this handle; an unknown handle is ignored.
  void removeCallback(const void* handle);

  /// The slot the next message will use: the iterator the logs API hands out.
  std::uint32_t current() const;

  /// Copies the window of `iterator` into `buffer`, one message per line, the
  /// last line ended by a NUL; a buffer that cannot hold all of them starts
  /// with "---- MESSAGE BUFFER TRUNCATED\n". `*size` receives the size the
  /// whole window needs. A buffer too small for the first message: code 1.
  /// Returns the iterator that continues after this window, taken under the
  /// same lock, so no message falls between two dumps.
  std::uint32_t dumpToMemory(std::uint32_t iterator, char* buffer, std::uint64_t* size) const;

  /// Writes the window of `iterator` to `out`, each message and a line end;
  /// returns the iterator that continues after it, as dumpToMemory does.
  std::uint32_t dumpToStream(std::uint32_t iterator, std::ostream& out) const;

private:
  /// The slots a dump from `iterator` covers: `count` slots from `start`,
  /// modulo the slot count, oldest first.
  struct Window {
    std::uint32_t start;
    std::uint32_t count;
  };
  Window window(std::uint32_t iterator) const;
  /// Opens `filePath` as the output; the caller holds the mutex.
  void openFile();

  /// Recursive, so that a callback may use the logs API on its own thread;
  /// it serializes adding, dumping and the callback list.
  mutable std::recursive_mutex mutex;
  /// Each slot keeps its capacity, so a steady stream of similar messages
  /// stops allocating once the ring is full.
  std::vector<std::string> slots;
  std::vector<std::unique_ptr<LogCallback>> callbacks;
  std::uint32_t head = 0;
  bool wrapped = false;
  std::ofstream file;
  std::ostream* output = nullptr;
  /// The file still to be opened by the first message; empty otherwise.
  std::string filePath;
};

} // namespace quorvane

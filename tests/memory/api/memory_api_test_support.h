// Shared pieces of the memory entry-point tests: error rows checked against
// the error log, and the registry as the tests read it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <future>
#include <functional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <quorvane/library_context.h>

#include "memory/allocation_registry.h"

namespace quorvane::test {

/// A failing call, its code and the "[api] message" it logs (the inline
/// frame also repeats the API name before the message).
struct ErrorCase {
  const char* name;
  std::function<int()> call;
  int code;
  std::string logged;
};

inline std::string caseName(const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; }

/// Runs the row and checks code and logged text.
inline void expectLoggedError(const ErrorCase& row) {
  ErrorLog& log = LibraryContext::get(false)->errorLog;
  const std::uint32_t position = log.current();
  EXPECT_EQ(row.call(), row.code);
  std::ostringstream out;
  log.dumpToStream(position, out);
  const std::string& expected = row.logged;
  const std::size_t apiEnd = expected.rfind("] ", expected.find(' ') == std::string::npos ? 0 : expected.find(' '));
  if (expected.starts_with('[') && apiEnd != std::string::npos) {
    EXPECT_THAT(out.str(), ::testing::HasSubstr(expected.substr(0, apiEnd + 1)));
    EXPECT_THAT(out.str(), ::testing::HasSubstr(expected.substr(apiEnd + 2)));
  } else {
    EXPECT_THAT(out.str(), ::testing::HasSubstr(expected));
  }
}

/// Memory of each ordinary kind that error rows refer to; a test makes it
/// once.
struct OrdinaryMemory {
  void* device = nullptr;
  void* host = nullptr;
  void* pinned = nullptr;
  /// Freed at once: an address the registry no longer knows.
  void* freed = nullptr;
  OrdinaryMemory() {
    cudaMalloc(&device, 4096);
    cudaHostAlloc(&host, 4096, 0);
    pinned = std::aligned_alloc(4096, 8192);
    // Defined bytes: registering probes the pages, which memcheck checks.
    std::memset(pinned, 0, 8192);
    cudaHostRegister(pinned, 8192, 0);
    cudaMalloc(&freed, 64);
    cudaFree(freed);
  }
};

/// The first pair of devices that may enable peer access, and one device
/// that reaches neither.
struct PeerDevices {
  int first = -1;
  int peer = -1;
  int unlinked = -1;
  PeerDevices() {
    int count = 0;
    cudaGetDeviceCount(&count);
    for (int a = 0; a < count; ++a)
      for (int b = 0; b < count; ++b) {
        int can = 0;
        if (a != b && cudaDeviceCanAccessPeer(&can, a, b) == cudaSuccess && can && first < 0) first = a, peer = b;
      }
    for (int d = 0; d < count; ++d) {
      int can = 0;
      if (d != first && d != peer && cudaDeviceCanAccessPeer(&can, first, d) == cudaSuccess && !can) unlinked = d;
    }
  }
};

inline PointerInfo pointerInfo(const void* address) {
  return LibraryContext::get(true)->allocationRegistry->getPointerInfo(reinterpret_cast<std::uint64_t>(address));
}

/// Whether an allocation record contains the address.
inline bool isRecorded(const void* address) { return pointerInfo(address).base != 0; }

/// "0x..." as the runtime prints addresses.
inline std::string hex(const void* address) {
  std::ostringstream out;
  out << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(address);
  return out.str();
}

/// A host function that holds its stream until released; it lets go by
/// itself after a minute, so a failing test never hangs.
struct StreamBlock {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  static void wait(void* self) { static_cast<StreamBlock*>(self)->released.wait_for(std::chrono::minutes(1)); }
};

} // namespace quorvane::test

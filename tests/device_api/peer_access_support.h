// What the peer-access tests share.
#pragma once

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <cuda_runtime_api.h>

namespace quorvane::test {

/// Runs `body` on a thread of its own, so that its current context is the
/// one it chooses.
inline void onFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

/// Attribute 2 of the pair (source, destination): whether the destination
/// reaches the source's memory.
inline int accessEnabled(int source, int destination) {
  int value = -1;
  EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, source, destination), cudaSuccess);
  return value;
}

} // namespace quorvane::test

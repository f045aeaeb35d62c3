// Shared set-up of the simulated HSA runtime tests: a machine with two GPUs,
// an initialized runtime, and helpers that play the producer of an AQL queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "hsa/hsa.h"
#include "qvsim/control.h"

namespace qvsim::test {

inline constexpr const char* twoGpuTopology =
    "gpu name=gfx90a cus=104 marketing=\"Sim Instinct\" pci=0000:03:00.0 mem=0x400000000;"
    "gpu name=gfx1100 cus=48 marketing=\"Sim Radeon\" pci=0000:07:00.0";

class HsaRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvsimClearFailures();
    ASSERT_EQ(qvsimLoadTopology(twoGpuTopology), 0) << qvsimLastError();
    ASSERT_EQ(hsa_init(), HSA_STATUS_SUCCESS);
    ASSERT_EQ(hsa_iterate_agents(
                  [](hsa_agent_t agent, void* data) {
                    static_cast<std::vector<hsa_agent_t>*>(data)->push_back(agent);
                    return HSA_STATUS_SUCCESS;
                  },
                  &agents_),
              HSA_STATUS_SUCCESS);
    for (hsa_agent_t agent : agents_) {
      uint32_t type = 0;
      ASSERT_EQ(hsa_agent_get_info(agent, HSA_AGENT_INFO_DEVICE, &type), HSA_STATUS_SUCCESS);
      (type == HSA_DEVICE_TYPE_GPU ? gpus_ : cpus_).push_back(agent);
    }
    ASSERT_EQ(gpus_.size(), 2u);
    ASSERT_EQ(cpus_.size(), 1u);
  }

  void TearDown() override {
    qvsimClearFailures();
    EXPECT_EQ(hsa_shut_down(), HSA_STATUS_SUCCESS);
  }

  hsa_signal_t makeSignal(hsa_signal_value_t value) {
    hsa_signal_t signal{};
    EXPECT_EQ(hsa_amd_signal_create(value, 0, nullptr, HSA_AMD_SIGNAL_AMD_GPU_ONLY, &signal), HSA_STATUS_SUCCESS);
    return signal;
  }

  std::vector<hsa_agent_t> agents_, gpus_, cpus_;
};

/// Writes packets as the runtime does: body first, header last with release,
/// then the write index and the hardware doorbell.
class QueueProducer {
 public:
  explicit QueueProducer(hsa_queue_t* queue) : queue_(queue) {}

  /// Places a packet (the header is taken from the packet's first 16 bits)
  /// without publishing it; returns its id.
  uint64_t write(const void* packet) {
    uint64_t id = next_++;
    auto* slot = static_cast<uint8_t*>(queue_->base_address) + (id % queue_->size) * 64;
    std::memcpy(slot + 2, static_cast<const uint8_t*>(packet) + 2, 62);
    uint16_t header;
    std::memcpy(&header, packet, 2);
    std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(slot)).store(header, std::memory_order_release);
    return id;
  }

  void publish() {
    auto* amd = reinterpret_cast<amd_queue_t*>(queue_);
    std::atomic_ref<uint64_t>(const_cast<uint64_t&>(amd->write_dispatch_id)).store(next_, std::memory_order_release);
    auto* doorbell = reinterpret_cast<amd_signal_t*>(queue_->doorbell_signal.handle);
    std::atomic_ref<uint64_t>(const_cast<uint64_t&>(*doorbell->hardware_doorbell_ptr))
        .store(next_ - 1, std::memory_order_release);
  }

  uint64_t submit(const void* packet) {
    uint64_t id = write(packet);
    publish();
    return id;
  }

 private:
  hsa_queue_t* queue_;
  uint64_t next_ = 0;
};

inline uint16_t packetHeader(hsa_packet_type_t type, bool barrier = true) {
  return static_cast<uint16_t>((type << HSA_PACKET_HEADER_TYPE) | ((barrier ? 1 : 0) << HSA_PACKET_HEADER_BARRIER) |
                               (HSA_FENCE_SCOPE_SYSTEM << HSA_PACKET_HEADER_SCACQUIRE_FENCE_SCOPE) |
                               (HSA_FENCE_SCOPE_SYSTEM << HSA_PACKET_HEADER_SCRELEASE_FENCE_SCOPE));
}

inline hsa_kernel_dispatch_packet_t dispatchPacket(uint64_t kernelObject, void* kernarg, uint32_t gridX, uint32_t gridY,
                                                   uint32_t gridZ, uint16_t groupX, uint16_t groupY, uint16_t groupZ,
                                                   hsa_signal_t completion) {
  hsa_kernel_dispatch_packet_t packet{};
  packet.header = packetHeader(HSA_PACKET_TYPE_KERNEL_DISPATCH);
  packet.setup = 3;
  packet.workgroup_size_x = groupX;
  packet.workgroup_size_y = groupY;
  packet.workgroup_size_z = groupZ;
  packet.grid_size_x = gridX;
  packet.grid_size_y = gridY;
  packet.grid_size_z = gridZ;
  packet.kernel_object = kernelObject;
  packet.kernarg_address = kernarg;
  packet.completion_signal = completion;
  return packet;
}

/// Waits (without a deadline the test relies on) until the signal is below 1.
inline void waitDone(hsa_signal_t signal) {
  while (hsa_signal_wait_scacquire(signal, HSA_SIGNAL_CONDITION_LT, 1, UINT64_MAX, HSA_WAIT_STATE_BLOCKED) >= 1) {
  }
}

/// A fake loaded kernel: a 64-byte descriptor whose code-entry offset points
/// at code bytes placed `codeDistance` bytes after it.
class FakeKernel {
 public:
  explicit FakeKernel(uint8_t codeSeed, int64_t codeDistance = 256) : memory_(codeDistance + 64, 0) {
    for (int i = 0; i < 64; ++i) memory_[i] = static_cast<uint8_t>(i * 3);
    std::memcpy(memory_.data() + 16, &codeDistance, 8);
    for (int i = 0; i < 64; ++i) memory_[codeDistance + i] = static_cast<uint8_t>(codeSeed + i);
  }
  uint64_t object() const { return reinterpret_cast<uint64_t>(memory_.data()); }

 private:
  std::vector<uint8_t> memory_;
};

}  // namespace qvsim::test

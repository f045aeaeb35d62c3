// The recorded trap handlers and the installer, on a table of the test's
// own (the context's table keeps the handlers the HSA runtime gave).
#include <cstring>

#include <gtest/gtest.h>

#include <quorvane/device_library.h>

#include "foundation/api_error.h"
#include "device_test_support.h"
#include "diag/trap_handler_table.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"
#include "qvsim/control.h"

namespace quorvane::test {
namespace {

class TrapHandlerTableTest : public ::testing::Test {
protected:
  Device& device = deviceAt(0);
  std::uint32_t recorded[8] = {0xBF810000u, 1, 2, 3, 4, 5, 6, 7};
  std::uint8_t buffer[64] = {};
  void SetUp() override { device.lazyInitialize(); }
  /// Gives the platform back the context's installation for the node.
  void TearDown() override {
    TrapHandlerRecord record;
    ASSERT_TRUE(initializedContext().trapHandlers->find(device.kmtNode, record));
    nextSetTrapHandler()(device.kmtNode, reinterpret_cast<void*>(record.installedCode), record.installedCodeSize,
                         record.recordedBuffer, record.recordedBufferSize);
  }
};

TEST_F(TrapHandlerTableTest, SecondRecordForANodeIsRefusedAndNotPassedOn) {
  TrapHandlerTable table;
  EXPECT_EQ(table.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer), HSAKMT_STATUS_SUCCESS);
  std::uint32_t other[4] = {};
  EXPECT_EQ(table.record(device.kmtNode, other, sizeof other, buffer, sizeof buffer), HSAKMT_STATUS_ERROR);
  void* code = nullptr;
  ASSERT_EQ(qvsimTrapHandler(device.kmtNode, &code, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(code, recorded);
}

TEST_F(TrapHandlerTableTest, RefusedForwardedCallKeepsTheRecordUntilARetry) {
  TrapHandlerTable table;
  qvsimInjectFailure("hsaKmtSetTrapHandler", 1, HSAKMT_STATUS_ERROR);
  EXPECT_NE(table.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer), HSAKMT_STATUS_SUCCESS);
  qvsimClearFailures();
  TrapHandlerRecord record;
  ASSERT_TRUE(table.find(device.kmtNode, record));
  EXPECT_EQ(record.recordedCode, recorded);
  // The set-up still installs in front of the refused handler.
  std::uint32_t code[4] = {0xAAAAAAAAu, 0, 0xBBBBBBBBu, 0};
  TrapHandlerTable installing;
  qvsimInjectFailure("hsaKmtSetTrapHandler", 1, HSAKMT_STATUS_ERROR);
  EXPECT_NE(installing.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer),
            HSAKMT_STATUS_SUCCESS);
  qvsimClearFailures();
  installing.install(device, code, sizeof code, 0, true);
  ASSERT_TRUE(installing.find(device.kmtNode, record));
  EXPECT_EQ(record.installedCodeSize, sizeof code + sizeof recorded);
  // A retry of a refused handler is recorded and passed on, once.
  std::uint32_t retried[8] = {0xBF810000u, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(table.record(device.kmtNode, retried, sizeof retried, buffer, sizeof buffer), HSAKMT_STATUS_SUCCESS);
  ASSERT_TRUE(table.find(device.kmtNode, record));
  EXPECT_EQ(record.recordedCode, retried);
  void* platformCode = nullptr;
  ASSERT_EQ(qvsimTrapHandler(device.kmtNode, &platformCode, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(platformCode, retried);
  EXPECT_EQ(table.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer), HSAKMT_STATUS_ERROR);
  // Nothing installed is replaced by a retry.
  EXPECT_EQ(installing.record(device.kmtNode, retried, sizeof retried, buffer, sizeof buffer), HSAKMT_STATUS_ERROR);
}

TEST_F(TrapHandlerTableTest, CodeShorterThanThePatchedWordsIsRefused) {
  TrapHandlerTable table;
  ASSERT_EQ(table.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer), HSAKMT_STATUS_SUCCESS);
  std::uint32_t shortCode[3] = {0xAAAAAAAAu, 0, 0xBBBBBBBBu};
  EXPECT_THROW(table.install(device, shortCode, sizeof shortCode, 0x123456789ABCull, true), ApiError);
  // Without an address to patch, short code is fine; the end word follows.
  table.install(device, shortCode, sizeof shortCode, 0, false);
  void* code = nullptr;
  std::uint64_t size = 0;
  ASSERT_EQ(qvsimTrapHandler(device.kmtNode, &code, &size, nullptr, nullptr), 1);
  ASSERT_EQ(size, sizeof shortCode + 4);
  const auto* bytes = static_cast<const std::uint8_t*>(code);
  EXPECT_EQ(std::memcmp(bytes, shortCode, sizeof shortCode), 0);
  // The simulated device is a gfx9 part: its s_endpgm, in memory order.
  ASSERT_EQ(device.isa->major, 9u);
  const std::uint8_t endWord[4] = {0x00, 0x00, 0x81, 0xBF};
  EXPECT_EQ(std::memcmp(bytes + sizeof shortCode, endWord, 4), 0);
}

// The end word must decode as s_endpgm for the generation (checked against
// the assembler's encodings), not a byte-swapped word the GPU cannot run.
TEST(TrapHandlerEndWord, IsTheGenerationsEndProgramInstruction) {
  const struct {
    std::uint32_t isaMajor, word;
  } cases[] = {{9, 0xBF810000u}, {10, 0xBF810000u}, {11, 0xBFB00000u}, {12, 0xBFB00000u}};
  for (const auto& row : cases) EXPECT_EQ(endProgramWord(row.isaMajor), row.word) << "gfx" << row.isaMajor;
}

TEST_F(TrapHandlerTableTest, RepeatedInstallFreesTheEarlierCode) {
  TrapHandlerTable table;
  ASSERT_EQ(table.record(device.kmtNode, recorded, sizeof recorded, buffer, sizeof buffer), HSAKMT_STATUS_SUCCESS);
  TrapHandlerCode library = device.deviceLibrary->trapHandlerCode();
  std::uint64_t report = device.allocators->trapArea().address;
  MemoryAllocator& code = device.allocators->allocator(AddressKind::DeviceCode);
  table.install(device, library.code, library.size, report, true);
  std::uint64_t unusedAfterFirst = code.getUnusedCommittedSize();
  for (int i = 0; i < 3; ++i) table.install(device, library.code, library.size, report, true);
  EXPECT_EQ(code.getUnusedCommittedSize(), unusedAfterFirst);
  TrapHandlerRecord record;
  ASSERT_TRUE(table.find(device.kmtNode, record));
  EXPECT_EQ(record.installedCodeSize, library.size + sizeof recorded);
  const auto* words = reinterpret_cast<const std::uint32_t*>(record.installedCode);
  EXPECT_EQ(words[1], static_cast<std::uint32_t>(report));
  EXPECT_EQ(words[3], static_cast<std::uint32_t>(report >> 32));
}

TEST_F(TrapHandlerTableTest, NodeWithoutRecordIsOutOfRange) {
  TrapHandlerTable table;
  TrapHandlerCode library = device.deviceLibrary->trapHandlerCode();
  EXPECT_THROW(table.install(device, library.code, library.size, 0, true), std::out_of_range);
}

} // namespace
} // namespace quorvane::test

// The trap handlers the HSA runtime installed, per HSAKMT node, and the
// runtime's own handler installed in front of them.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include <quorvane/export.h>

#include "foundation/byte_spin_lock.h"
#include "hsakmt/types.h"

namespace quorvane {

class Device;
class MemoryAllocator;

struct QUORVANE_EXPORT TrapHandlerRecord {
  TrapHandlerRecord() = default;
  TrapHandlerRecord(const TrapHandlerRecord&) = delete;
  TrapHandlerRecord& operator=(const TrapHandlerRecord&) = delete;
  /// Frees the installed code.
  ~TrapHandlerRecord();

  void* recordedCode = nullptr;
  std::uint64_t recordedCodeSize = 0;
  void* recordedBuffer = nullptr;
  std::uint64_t recordedBufferSize = 0;
  std::uint64_t installedCode = 0;
  std::uint64_t installedCodeSize = 0;
  MemoryAllocator* installedAllocator = nullptr;
};

/// One in the library context, for the life of the process.
class QUORVANE_EXPORT TrapHandlerTable {
public:
  TrapHandlerTable() = default;
  TrapHandlerTable(const TrapHandlerTable&) = delete;
  TrapHandlerTable& operator=(const TrapHandlerTable&) = delete;
  /// Gives the recorded handlers back (restoreAll).
  ~TrapHandlerTable();

  /// The interposed hsaKmtSetTrapHandler: the first call for a node is
  /// recorded and passed on; later ones return 1. The record stays when the
  /// next library refuses (or cannot take) the call, so the device's set-up
  /// still installs in front of it; until something is installed there, a
  /// later call for that node replaces the record and is passed on.
  HSAKMT_STATUS record(HSAuint32 node, void* code, HSAuint64 codeSize, void* buffer, HSAuint64 bufferSize);

  /// Installs `code` followed by the recorded handler (or an end-of-program
  /// word) for the device's node, with the trap buffer's address patched
  /// into words 1 and 3. Replaces and frees an earlier installation.
  /// Code 3 when `code` is too short to hold those words; "map::at" when
  /// the node has no recorded handler.
  void install(Device& device, const void* code, std::uint64_t codeSize, std::uint64_t trapBufferAddress,
               bool appendRecorded);

  /// Puts the recorded handlers back and frees the installed code; errors
  /// go to standard error.
  void restoreAll() noexcept;

  /// For tests: a copy of the node's record fields, false without one.
  bool find(std::uint32_t node, TrapHandlerRecord& out) const;

private:
  mutable ByteSpinLock lock;
  std::map<std::uint32_t, TrapHandlerRecord> records;
  /// Nodes whose recorded handler the next library refused.
  std::set<std::uint32_t> refusedNodes;
};

/// The interposed function's shape.
using SetTrapHandlerFunction = HSAKMT_STATUS (*)(HSAuint32, void*, HSAuint64, void*, HSAuint64);
/// HSAKMT's own hsaKmtSetTrapHandler, behind ours; code 3 "Cannot find symbol
/// in next library search: %s" when there is none.
QUORVANE_EXPORT SetTrapHandlerFunction nextSetTrapHandler();

/// The end-program instruction of an ISA generation, as a little-endian
/// word: it ends a combined handler that has nothing to forward to.
QUORVANE_EXPORT std::uint32_t endProgramWord(std::uint32_t isaMajor) noexcept;

} // namespace quorvane

/*
 * Keeps the trap handler that the HSA runtime gave hsaKmtSetTrapHandler for each HSAKMT node, and
 * installs the runtime's own handler in front of it. record runs from the interposed call and
 * forwards to the next library's function, found with dlsym. install builds device code from the
 * caller's code followed by either the recorded handler or an end-program word, and hands it to
 * that same function. restoreAll gives the recorded handlers back. Each record owns the device
 * code installed for it.
 */
#include "diag/trap_handler_table.h"

#include <dlfcn.h>

#include <stdexcept>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/api_error.h"
#include "context/device.h"
#include "foundation/platform_status.h"
#include "memory/device_allocators.h"
#include "memory/memory_allocator.h"

namespace quorvane {
namespace {

constexpr const char* functionName = "hsaKmtSetTrapHandler";
/// Words 1 and 3 take the trap buffer's address, so the code must reach
/// past word 3.
constexpr std::uint64_t patchedBytes = 16;

// A null allocator or a zero address means nothing was allocated; allocator errors are swallowed
// because callers include destructors and noexcept paths.
void freeInstalled(MemoryAllocator* allocator, std::uint64_t address, std::uint64_t size) noexcept {
  if (!allocator || !address) return;
  try {
    allocator->free(address, size);
  } catch (...) {
  }
}

} // namespace

std::uint32_t endProgramWord(std::uint32_t isaMajor) noexcept {
  // s_endpgm: SOPP opcode 1 up to gfx10, 48 from gfx11 on.
  return isaMajor >= 11 ? 0xBFB00000u : 0xBF810000u;
}

SetTrapHandlerFunction nextSetTrapHandler() {
  // RTLD_NEXT finds the definition that comes after this library's in search order, which is the
  // one that the interposed function shadows.
  auto function = reinterpret_cast<SetTrapHandlerFunction>(::dlsym(RTLD_NEXT, functionName));
  if (!function)
    throw ApiError(cudaErrorInitializationError, "Cannot find symbol in next library search: %s", functionName);
  return function;
}

// Frees only the code that install allocated; the recorded code belongs to the HSA runtime.
TrapHandlerRecord::~TrapHandlerRecord() { freeInstalled(installedAllocator, installedCode, installedCodeSize); }

TrapHandlerTable::~TrapHandlerTable() { restoreAll(); }

HSAKMT_STATUS TrapHandlerTable::record(HSAuint32 node, void* code, HSAuint64 codeSize, void* buffer,
                                       HSAuint64 bufferSize) {
  {
    std::lock_guard<ByteSpinLock> guard(lock);
    auto [entry, inserted] = records.try_emplace(node);
    // A repeat call is accepted only when the node's earlier handler was refused and nothing has
    // been installed yet. Once a node's handler is accepted, later calls return an error without
    // reaching HSAKMT.
    bool retry = !inserted && refusedNodes.contains(node) && entry->second.installedCodeSize == 0;
    if (!inserted && !retry) return HSAKMT_STATUS_ERROR;
    entry->second.recordedCode = code;
    entry->second.recordedCodeSize = codeSize;
    entry->second.recordedBuffer = buffer;
    entry->second.recordedBufferSize = bufferSize;
  }
  // Stays an error when the next function cannot be found, so the node counts as refused.
  HSAKMT_STATUS status = HSAKMT_STATUS_ERROR;
  try {
    status = nextSetTrapHandler()(node, code, codeSize, buffer, bufferSize);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
  }
  // The record stays either way: the device's set-up installs in front of
  // it. A refused one may be given again.
  std::lock_guard<ByteSpinLock> guard(lock);
  // The lock is dropped while the call is forwarded and taken again here, so the spin lock is not
  // held across the other library's call.
  if (status == HSAKMT_STATUS_SUCCESS)
    refusedNodes.erase(node);
  else
    refusedNodes.insert(node);
  return status;
}

void TrapHandlerTable::install(Device& device, const void* code, std::uint64_t codeSize,
                               std::uint64_t trapBufferAddress, bool appendRecorded) {
  device.lazyInitialize();
  TrapHandlerRecord* record;
  {
    std::lock_guard<ByteSpinLock> guard(lock);
    auto found = records.find(device.kmtNode);
    record = found == records.end() ? nullptr : &found->second;
  }
  // Throws the same text as std::map::at.
  if (!record) throw std::out_of_range("map::at");

  // The previous installation stays live until the new code is accepted, and is freed only
  // afterwards.
  std::uint64_t previousCode = record->installedCode;
  std::uint64_t previousSize = record->installedCodeSize;
  MemoryAllocator* previousAllocator = record->installedAllocator;

  // With a codeSize of 0, the recorded handler itself is passed again and nothing is allocated.
  std::uint64_t chosenCode = reinterpret_cast<std::uint64_t>(record->recordedCode);
  std::uint64_t chosenSize = record->recordedCodeSize;
  MemoryAllocator* allocator = nullptr;
  if (codeSize != 0) {
    if (trapBufferAddress != 0 && codeSize < patchedBytes)
      throw ApiError(cudaErrorInitializationError,
                     "Trap handler code of %llu bytes cannot hold the trap buffer address",
                     static_cast<unsigned long long>(codeSize));
    bool forward = appendRecorded && record->recordedCode && record->recordedCodeSize != 0;
    // Without a known ISA, the pre-gfx11 word is chosen.
    const std::uint32_t endWord = endProgramWord(device.isa ? device.isa->major : 9);
    // With 64 bytes of code and a 256-byte recorded handler, 320 bytes are built; without
    // forwarding, 68.
    std::uint64_t tail = forward ? record->recordedCodeSize : sizeof endWord;
    std::vector<std::uint8_t> assembled(codeSize + tail, 0);
    std::memcpy(assembled.data(), code, codeSize);
    if (forward)
      std::memcpy(assembled.data() + codeSize, record->recordedCode, tail);
    else
      std::memcpy(assembled.data() + codeSize, &endWord, sizeof endWord);
    // The low half goes to byte 4 and the high half to byte 12. For 0x123456000, 0x23456000 is
    // written at byte 4 and 0x1 at byte 12.
    if (trapBufferAddress != 0) {
      auto low = static_cast<std::uint32_t>(trapBufferAddress);
      auto high = static_cast<std::uint32_t>(trapBufferAddress >> 32);
      std::memcpy(assembled.data() + 4, &low, 4);
      std::memcpy(assembled.data() + 12, &high, 4);
    }
    allocator = &device.allocators->allocator(AddressKind::DeviceCode);
    chosenSize = assembled.size();
    chosenCode = allocator->allocate(chosenSize, 16);
    try {
      // A failed copy releases the fresh allocation before rethrowing, leaving the record
      // unchanged.
      device.copy(reinterpret_cast<void*>(chosenCode), assembled.data(), chosenSize, false);
    } catch (...) {
      freeInstalled(allocator, chosenCode, chosenSize);
      throw;
    }
  }

  // The recorded trap buffer is passed unchanged; only the code differs.
  HSAKMT_STATUS status = nextSetTrapHandler()(device.kmtNode, reinterpret_cast<void*>(chosenCode), chosenSize,
                                              record->recordedBuffer, record->recordedBufferSize);
  if (status != HSAKMT_STATUS_SUCCESS) {
    // HSAKMT still runs what it ran before: keep that, drop the new code.
    std::fputs("Warning: Could not replace trap handler. GPU crashes might behave weirdly.", stderr);
    // With no allocator, the address given is 0, so nothing is freed.
    freeInstalled(allocator, allocator ? chosenCode : 0, chosenSize);
    return;
  }
  // installedCode is nonzero only for allocated code, so restoreAll skips a node that was given
  // its recorded handler back.
  record->installedCode = allocator ? chosenCode : 0;
  record->installedCodeSize = allocator ? chosenSize : 0;
  record->installedAllocator = allocator;
  freeInstalled(previousAllocator, previousCode, previousSize);
}

void TrapHandlerTable::restoreAll() noexcept {
  std::lock_guard<ByteSpinLock> guard(lock);
  for (auto& [node, record] : records) {
    // A node without installed code already runs its recorded handler.
    if (record.installedCodeSize == 0) continue;
    try {
      checkHsaKmt(nextSetTrapHandler()(node, record.recordedCode, record.recordedCodeSize, record.recordedBuffer,
                                       record.recordedBufferSize),
                  cudaErrorInitializationError, "Could not restore trap handler.");
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
    }
  }
  // Clearing destroys each record, whose destructor frees its installed code.
  records.clear();
}

// Copies every field except the allocator, because records cannot be copied.
bool TrapHandlerTable::find(std::uint32_t node, TrapHandlerRecord& out) const {
  std::lock_guard<ByteSpinLock> guard(lock);
  auto found = records.find(node);
  if (found == records.end()) return false;
  out.recordedCode = found->second.recordedCode;
  out.recordedCodeSize = found->second.recordedCodeSize;
  out.recordedBuffer = found->second.recordedBuffer;
  out.recordedBufferSize = found->second.recordedBufferSize;
  out.installedCode = found->second.installedCode;
  out.installedCodeSize = found->second.installedCodeSize;
  return true;
}

} // namespace quorvane

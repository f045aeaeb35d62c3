// A device over host memory for the linker's tests: "device" addresses are
// host addresses, uploads are memcpy and memset. Uploads can be held back
// until they are waited for, to show what the linker waits for and when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "code/code_device.h"
#include "code/code_object_environment.h"

namespace quorvane::test {

/// Hands out host memory filled with 0xCD, so bytes nobody uploaded show.
class HostCodeAllocator : public CodeMemoryAllocator {
public:
  ~HostCodeAllocator() override;
  std::uint64_t allocate(std::uint64_t size, std::uint64_t alignment) override;
  void free(std::uint64_t address, std::uint64_t size) noexcept override;

  /// Address -> size of every range not returned yet.
  std::map<std::uint64_t, std::uint64_t> live;
  std::vector<std::uint64_t> alignments;
};

class HostCodeDevice : public CodeDevice {
public:
  HostCodeDevice(int ordinal, const char* isaName, bool deferUploads = false);
  ~HostCodeDevice() override;

  void prepareForCode() override { ++prepareCalls; }
  CodeMemoryAllocator& codeAllocator(bool executable) override { return executable ? code : data; }
  UploadEvent copyAsync(std::uint64_t destination, const void* source, std::uint64_t size) override;
  UploadEvent zeroAsync(std::uint64_t destination, std::uint64_t size) override;

  /// Bytes at a device address.
  std::vector<std::byte> read(std::uint64_t address, std::uint64_t size) const;
  template <typename T> T readValue(std::uint64_t address) const {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
  }
  /// Uploads started but not yet carried out.
  std::size_t uploadsInFlight() const;

  HostCodeAllocator code;
  HostCodeAllocator data;
  unsigned prepareCalls = 0;
  unsigned waits = 0;
  unsigned releases = 0;
  /// The uploads the next this many waits find fail, unwritten.
  unsigned failingUploads = 0;

protected:
  std::exception_ptr waitUpload(std::uintptr_t token) noexcept override;
  void releaseUpload(std::uintptr_t token) noexcept override;

private:
  struct Upload {
    std::uint64_t destination;
    /// Null for a zero fill.
    const void* source;
    std::uint64_t size;
    bool done;
  };
  UploadEvent start(Upload upload);
  static void carryOut(Upload& upload);

  bool deferUploads_;
  std::vector<Upload> uploads_;
};

/// Devices by ordinal and the managed-variable records the registries hand
/// over.
class TestEnvironment : public CodeObjectEnvironment {
public:
  struct ManagedVariable {
    std::uint32_t scope;
    std::string name;
    std::uint64_t size;
    bool defines;
    bool hasInitialBytes;
    std::uint32_t imageScope;
    std::int32_t ordinal;
  };

  std::span<CodeDevice* const> devices() override { return devices_; }
  void addManagedVariableInfo(std::uint32_t scope, std::string name, std::uint64_t size, bool defines,
                              const void* initialBytes, std::uint32_t imageScope, std::int32_t ordinal) override {
    managedVariables.push_back({scope, std::move(name), size, defines, initialBytes != nullptr, imageScope, ordinal});
  }

  HostCodeDevice& addDevice(const char* isaName, bool deferUploads = false);

  std::vector<std::unique_ptr<HostCodeDevice>> owned;
  std::vector<ManagedVariable> managedVariables;

private:
  std::vector<CodeDevice*> devices_;
};

} // namespace quorvane::test

#include "nvtx_domain.h"

#include <new>

namespace quorvane {
namespace {

/// Storage of the default domain, outside the handle arena: no handle names
/// it, so no destroy can reach it. Nothing runs its destructor.
alignas(NvtxDomain) unsigned char defaultDomainStorage[sizeof(NvtxDomain)];
NvtxDomain* const defaultDomain = ::new (defaultDomainStorage) NvtxDomain(std::string("default"));

} // namespace

std::size_t NvtxDomain::registerString(std::string string) {
  std::lock_guard lock(stringsMutex);
  strings.push_back(std::move(string));
  return strings.size() - 1;
}

std::size_t NvtxDomain::registerString(std::wstring string) {
  std::lock_guard lock(stringsMutex);
  wideStrings.push_back(std::move(string));
  return wideStrings.size() - 1;
}

bool NvtxDomain::narrowString(std::size_t index, std::string& string) const {
  std::lock_guard lock(stringsMutex);
  if (index >= strings.size()) return false;
  string = strings[index];
  return true;
}

bool NvtxDomain::wideString(std::size_t index, std::wstring& string) const {
  std::lock_guard lock(stringsMutex);
  if (index >= wideStrings.size()) return false;
  string = wideStrings[index];
  return true;
}

NvtxDomain& defaultNvtxDomain() { return *defaultDomain; }

} // namespace quorvane

// libFuzzer target over the device-code intake and the unnamed-archive
// reader: any input, of known size, must either be taken apart into inputs
// that lie inside it or be refused with a CUDA error. Every byte an input
// claims is touched, so the address sanitizer sees one outside the blob.
// Built by QUORVANE_FUZZ_TARGET=device_code scripts/fuzz-code-object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <veldo/exception.h>

#include "code/modules/device_code.h"

namespace {

volatile unsigned sink;

void require(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  quorvane::DeviceCodeInputs list;
  try {
    quorvane::addDeviceCode(list, data, size, true, nullptr, nullptr, {});
  } catch (const veldo::ErrorCodeException<cudaError>& error) {
    require(error.code == cudaErrorInvalidValue || error.code == cudaErrorInvalidKernelImage);
  }
  for (const quorvane::DeviceCodeInput& input : list.inputs) {
    const auto* bytes = static_cast<const std::byte*>(input.data);
    require(bytes >= begin && input.size <= size && bytes - begin <= static_cast<std::ptrdiff_t>(size - input.size));
    unsigned sum = 0;
    for (std::uint64_t i = 0; i < input.size; ++i)
      sum += static_cast<unsigned>(bytes[i]);
    sink = sum;
  }
  try {
    (void)quorvane::bundleDeviceCode(list);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

/*
 * Each input is copied with its own options laid over the link's. Completing compiles all inputs,
 * with their logs, and then bundles the results into one image.
 */
#include "code/modules/link_state.h"

#include "code/modules/device_code.h"

namespace quorvane {

void LinkBuilder::addInput(const void* data, std::uint64_t size, unsigned count, CUjit_option* options,
                           void** optionValues) {
  const auto* bytes = static_cast<const std::byte*>(data);
  // This starts from the link's options, so an input overrides only the options it names.
  JitOptions inputOptions = options_;
  parseJitOptions(inputOptions, count, options, optionValues);
  inputs_.emplace_back(std::vector<std::byte>(bytes, bytes + size), inputOptions);
}

std::vector<std::byte> LinkBuilder::complete() {
  DeviceCodeInputs list;
  for (LinkInput& input : inputs_)
    addDeviceCode(list, input.data.data(), input.data.size(), true, &input.logs.errorLog, &input.logs.infoLog,
                  Toolchain::CompilationOptions{input.options.arch, input.options.optLevel});
  compileIrInputs(list);
  return bundleDeviceCode(list);
}

} // namespace quorvane

// IR inputs become code objects through the installation's toolchain.
#include <span>
#include <utility>

#include <quorvane/library_context.h>

#include "code/modules/device_code.h"
#include "foundation/api_error.h"
#include "foundation/initialized_context.h"

namespace quorvane {

void compileIrInputs(DeviceCodeInputs& list) {
  // The toolchain is fetched only at the first IR input, so a list holding only code objects never
  // reaches the library context.
  Toolchain* toolchain = nullptr;
  for (DeviceCodeInput& input : list.inputs) {
    if (input.type != DeviceCodeType::LlvmBitcode && input.type != DeviceCodeType::LlvmText) continue;
    // Compiling for the current context's device needs the devices.
    if (input.options.arch.empty()) initializedLibraryContext();
    if (!toolchain) toolchain = &LibraryContext::get(false)->getToolchain();
    Toolchain::Output output = toolchain->irToMachineCode(
        std::span(static_cast<const std::byte*>(input.data), input.size), input.options);
    // Inputs before the failing one have already been replaced, so a throw leaves the list partly
    // compiled.
    if (output.failed) {
      if (input.errorLog) *input.errorLog += output.log;
      throw ApiError(cudaErrorInvalidPtx, "Could not compile LLVM IR to machine code:\n%s", output.log.c_str());
    }
    // The bytes are moved into the list's own buffers, so input.data stays valid for as long as
    // the list keeps them.
    std::vector<std::byte>& buffer = list.buffers.emplace_back(std::move(output.bytes));
    input.data = buffer.data();
    input.size = buffer.size();
    // Once retyped as ELF, the input is skipped by any later call over the same list.
    input.type = DeviceCodeType::Elf;
  }
}

} // namespace quorvane

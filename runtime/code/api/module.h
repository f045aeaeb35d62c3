// A module: device code loaded at run time into a code-object registry of
// its own under the application's, with its kernels and globals entered in
// the host symbol registries under that registry.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "code/code_object_registry.h"
#include "foundation/handle_store.h"
#include "code/linked_symbol.h"
#include "code/modules/device_code.h"

namespace quorvane {

class LibraryContext;

class Module : public HandleObject<HandleKind::module> {
public:
  /// Compiles the IR among `inputs` and registers every input for the
  /// device of the calling thread's current context.
  explicit Module(DeviceCodeInputs& inputs);
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  /// Forgets the module's kernels and globals and frees its device code.
  /// Work that may still run its kernels must be finished (unload).
  ~Module();

  /// The function handle of `name`: the stored name's characters, stable
  /// for the module's life. Not looked up here; a name the code lacks fails
  /// at its first use on a device.
  const char* getFunction(const std::string& name);
  /// The global on the current context's device; code 200 when missing.
  const LinkedSymbol* getGlobal(const char* name);

  /// Waits for the work of every context that may run the module's code:
  /// those whose device the module has been linked for.
  void synchronizeUsers();

private:
  Module(DeviceCodeInputs& inputs, LibraryContext& library);

  /// Guards functionNames and the registry lookups of getFunction and
  /// getGlobal.
  std::mutex mutex_;
  std::vector<std::byte> images_;
  CodeObjectRegistry registry_;
  std::set<std::string> functionNames_;
};

} // namespace quorvane

// The context that the allocation registry records as a range's owner.
//
// Contexts sit above memory management, so the registry reaches them through
// this seam: the contexts' layer installs the rule that resolves the calling
// thread's context (refusing a destroyed one) and the rule that maps a
// context to the one owning its memory (a derived, green, context's parent).
#pragma once

#include <quorvane/export.h>

namespace quorvane {

class CUDAContext;
class MemoryDevice;

class QUORVANE_EXPORT RegistryContexts {
public:
  virtual ~RegistryContexts();
  /// The calling thread's context as API calls resolve it.
  virtual CUDAContext* current() = 0;
  /// The context whose destruction frees what `context` allocates.
  virtual CUDAContext* owner(CUDAContext* context) = 0;
  /// The device a context runs on; none by default.
  virtual MemoryDevice* device(CUDAContext* context);
};

/// Installs the contexts' rules; null restores the stand-in used before
/// contexts exist (the thread's current context, else its cached primary
/// context, each its own owner). Returns the previous rules, null for the
/// stand-in.
QUORVANE_EXPORT RegistryContexts* setRegistryContexts(RegistryContexts* contexts);

/// The context to record for the calling thread: its current context, or,
/// with `parent`, that context's owner. Every owner the registry records
/// comes from here.
CUDAContext* owningContext(bool parent);

/// The device of a context recorded by owningContext; null without one, or
/// before contexts exist.
MemoryDevice* deviceOfContext(CUDAContext* context);

} // namespace quorvane

// The managed-variable step of a primary context's creation.
#pragma once

namespace quorvane {

class Device;
class LibraryContext;

/// Writes each managed variable's address into its host shadows and into
/// its device symbols on `device` (declared for it or for every device),
/// waiting for the copies. Code 200 for a declared symbol that no code
/// object provides.
void bindManagedVariables(LibraryContext& library, Device& device);

} // namespace quorvane

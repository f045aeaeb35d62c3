// The contexts' rules for the allocation registry's owner records.
#pragma once

namespace quorvane {

/// Makes the allocation registry record owners by the contexts' rules: the
/// calling thread's context as API calls resolve it (code 201 for a
/// destroyed one), and a derived context's parent in its place.
void installRegistryContexts();

} // namespace quorvane

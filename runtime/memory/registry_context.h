// The context that the allocation registry records as a range's owner.
#pragma once

namespace quorvane {

class CUDAContext;

/// The calling thread's current context, else its cached primary context;
/// null when it has neither. With `parent`, a derived (green) context is
/// meant to be replaced by its parent once contexts exist.
CUDAContext* owningContext(bool parent);

} // namespace quorvane

#include "engine/queue.h"

namespace quorvane::Graph {

// Out of line so that the type information has one home in the library.
Queue::~Queue() = default;

} // namespace quorvane::Graph

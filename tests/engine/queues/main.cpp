#include "simulated_queues.h"

// One simulated machine for the whole program: the topology can only be
// loaded while nothing uses the platform.
static const auto* environment =
    ::testing::AddGlobalTestEnvironment(new quorvane::Graph::test::SimulatedQueuesEnvironment);

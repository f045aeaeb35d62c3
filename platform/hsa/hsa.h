// Everything the system uses of the HSA runtime.
#pragma once

#include "hsa/agent.h"
#include "hsa/amd_queue.h"
#include "hsa/amd_signal.h"
#include "hsa/aql_packet.h"
#include "hsa/memory.h"
#include "hsa/profiling.h"
#include "hsa/queue.h"
#include "hsa/signal.h"
#include "hsa/status.h"
#include "hsa/system_event.h"

// The HSAKMT subset the system uses, in one include.
#pragma once

#include "hsakmt/counters.h"
#include "hsakmt/debug.h"
#include "hsakmt/memory.h"
#include "hsakmt/queue.h"
#include "hsakmt/topology.h"
#include "hsakmt/types.h"

// What every simulated HSAKMT entry point does first: consult failure
// injection under its own name, then insist on an open driver connection.
#pragma once

#include "hsakmt/types.h"

#include <qvsim/control.h>

namespace qvsim {

/// True while hsaKmtOpenKFD has been called more often than hsaKmtCloseKFD.
bool kfdIsOpen();

}  // namespace qvsim

#define QVSIM_INJECTED_FAILURE()                                                      \
  do {                                                                                \
    int qvsimInjectedStatus = 0;                                                      \
    if (qvsimCheckFailure(__func__, &qvsimInjectedStatus))                            \
      return static_cast<HSAKMT_STATUS>(qvsimInjectedStatus);                          \
  } while (0)

#define QVSIM_KMT_ENTRY()                                                             \
  do {                                                                                \
    QVSIM_INJECTED_FAILURE();                                                         \
    if (!qvsim::kfdIsOpen()) return HSAKMT_STATUS_KERNEL_IO_CHANNEL_NOT_OPENED;       \
  } while (0)

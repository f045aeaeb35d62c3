/* Layout facts of the driver API records as one compiler sees them, so that
 * the C and the C++ view of the same declarations can be compared. */
#ifndef QUORVANE_TESTS_DRIVER_LAYOUT_FACTS_H
#define QUORVANE_TESTS_DRIVER_LAYOUT_FACTS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvLayoutFact {
  const char *what;
  size_t actual;
  size_t expected;
} QvLayoutFact;

/* Implemented by a C translation unit that includes only cuda.h. */
const QvLayoutFact *quorvaneDriverLayoutFactsSeenByC(size_t *count);

#ifdef __cplusplus
}
#endif

#endif

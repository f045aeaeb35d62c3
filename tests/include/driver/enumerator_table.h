/* An enumerator's name and value as one header declares it. */
#ifndef QUORVANE_TESTS_DRIVER_ENUMERATOR_TABLE_H
#define QUORVANE_TESTS_DRIVER_ENUMERATOR_TABLE_H

#include <cstddef>

struct EnumeratorValue {
  const char *name;
  long long value;
};

/* The enumerators of shared_enumerators.h, as the CUDA 13 header
 * declares them. */
const EnumeratorValue *cuda13Enumerators(std::size_t *count);

#endif

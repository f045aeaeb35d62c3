// The shared enumerators' values as the installed CUDA 13 header declares
// them. Built against that header only; the comparison lives in
// cuda13_crosscheck.cpp, which sees ours.
#include <cuda.h>

#include "enumerator_table.h"

const EnumeratorValue *cuda13Enumerators(std::size_t *count) {
#define QV_ENUMERATOR(name) {#name, static_cast<long long>(name)},
  static const EnumeratorValue table[] = {
#include "shared_enumerators.h"
  };
#undef QV_ENUMERATOR
  *count = sizeof(table) / sizeof(table[0]);
  return table;
}

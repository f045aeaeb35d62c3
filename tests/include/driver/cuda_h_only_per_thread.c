/* cuda.h on its own in C with per-thread default streams requested. */
#define CUDA_API_PER_THREAD_DEFAULT_STREAM
#include <cuda.h>

#include "driver_api_name_cases.h"

const QvNameMapping *quorvaneDriverNamesPerThread(size_t *count) {
#define QV_NAME_CASE QV_MAPPING_ROW
  static const QvNameMapping rows[] = {
#include "driver_api_name_cases.def"
  };
#undef QV_NAME_CASE
#define QV_NAME_CASE QV_DECLARED
#include "driver_api_name_cases.def"
#undef QV_NAME_CASE
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

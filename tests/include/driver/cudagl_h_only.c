/* cudaGL.h on its own in C. */
#include <cudaGL.h>

#include "driver_api_name_cases.h"

/* The same two expansions as the driver table, applied to the OpenGL cases, without per-thread
   default streams. */
const QvNameMapping *quorvaneGlNamesDefault(size_t *count) {
#define QV_NAME_CASE QV_MAPPING_ROW
  static const QvNameMapping rows[] = {
#include "gl_api_name_cases.def"
  };
#undef QV_NAME_CASE
#define QV_NAME_CASE QV_DECLARED
#include "gl_api_name_cases.def"
#undef QV_NAME_CASE
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

/* The symbol each application-facing driver API name reaches, as seen by
 * a C translation unit with and without per-thread default streams. */
#ifndef QUORVANE_TESTS_DRIVER_API_NAME_CASES_H
#define QUORVANE_TESTS_DRIVER_API_NAME_CASES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QvNameMapping {
  const char *written;
  const char *reached;
} QvNameMapping;

const QvNameMapping *quorvaneDriverNamesDefault(size_t *count);
const QvNameMapping *quorvaneDriverNamesPerThread(size_t *count);
const QvNameMapping *quorvaneGlNamesDefault(size_t *count);
const QvNameMapping *quorvaneGlNamesPerThread(size_t *count);

#ifdef __cplusplus
}
#endif

/* Stand-ins for QV_NAME_CASE. A row keeps the name as written (the operand
 * of # is not expanded) beside the name after expansion. The sizeof operand
 * only compiles when the symbol the name reaches is declared, and is never
 * evaluated. */
#define QV_STR(x) #x
#define QV_XSTR(x) QV_STR(x)
#define QV_MAPPING_ROW(name, byDefault, perThread) {#name, QV_XSTR(name)},
#define QV_DECLARED(name, byDefault, perThread) (void)sizeof(&name);

#endif

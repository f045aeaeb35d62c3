/* cuda.h on its own in C: its records' layout as C sees it, and the symbols
 * its names reach by default. */
#include <cuda.h>

#include "driver_api_name_cases.h"
#include "driver_layout_facts.h"

/* The first expansion of the facts list turns each fact into a compile-time assertion, so a wrong
   size, offset or alignment stops this C build. */
#define QV_SIZE(type, bytes) _Static_assert(sizeof(type) == (bytes), "size of " #type);
#define QV_OFFSET(type, member, bytes) _Static_assert(offsetof(type, member) == (bytes), "offset of " #type "." #member);
#define QV_ALIGN(type, bytes) _Static_assert(_Alignof(type) == (bytes), "alignment of " #type);
#include "driver_layout_facts.def"
#undef QV_SIZE
#undef QV_OFFSET
#undef QV_ALIGN

/* The second expansion keeps each fact as a row of measured and expected value for the C++ test to
   report. The static array outlives the call. */
const QvLayoutFact *quorvaneDriverLayoutFactsSeenByC(size_t *count) {
#define QV_SIZE(type, bytes) {"sizeof(" #type ")", sizeof(type), bytes},
#define QV_OFFSET(type, member, bytes) {"offsetof(" #type ", " #member ")", offsetof(type, member), bytes},
#define QV_ALIGN(type, bytes) {"alignof(" #type ")", _Alignof(type), bytes},
  static const QvLayoutFact facts[] = {
#include "driver_layout_facts.def"
  };
  *count = sizeof(facts) / sizeof(facts[0]);
  return facts;
}

const QvNameMapping *quorvaneDriverNamesDefault(size_t *count) {
#define QV_NAME_CASE QV_MAPPING_ROW
  static const QvNameMapping rows[] = {
#include "driver_api_name_cases.def"
  };
#undef QV_NAME_CASE
/* Each case also compiles one unevaluated sizeof, so a name that reaches an undeclared symbol
   fails the build instead of yielding a row. */
#define QV_NAME_CASE QV_DECLARED
#include "driver_api_name_cases.def"
#undef QV_NAME_CASE
  *count = sizeof(rows) / sizeof(rows[0]);
  return rows;
}

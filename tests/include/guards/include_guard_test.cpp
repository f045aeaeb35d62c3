// Programs and helper headers detect the CUDA API by the include guards of its
// published headers; ours must define the same names, seen from C and C++.
#include <gtest/gtest.h>

#define QV_GUARD(id, header, macro)               \
  extern "C" int quorvaneGuardSeenByC_##id(void); \
  extern "C" int quorvaneGuardSeenByCxx_##id(void);
#include "include_guard_cases.def"
#undef QV_GUARD

namespace {

struct GuardCase {
  const char *header;
  const char *macro;
  int (*seenByC)(void);
  int (*seenByCxx)(void);
};

const GuardCase guardCases[] = {
#define QV_GUARD(id, header, macro) {header, #macro, quorvaneGuardSeenByC_##id, quorvaneGuardSeenByCxx_##id},
#include "include_guard_cases.def"
#undef QV_GUARD
};

TEST(IncludeGuardTest, EveryHeaderDefinesThePublishedGuard) {
  for (const GuardCase &row : guardCases) {
    EXPECT_EQ(row.seenByC(), 1) << row.header << " in C does not define " << row.macro;
    EXPECT_EQ(row.seenByCxx(), 1) << row.header << " in C++ does not define " << row.macro;
  }
}

}  // namespace

// Shared by the launch programs: checks that count failures and name them.
#pragma once

// The legacy entry points under test are deprecated.
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

#include <stdio.h>

// Incremented by every failed EXPECT_ check; static, so each translation unit including this
// header keeps its own count.
static int failures = 0;

// Evaluates call once and compares both sides as int so enum statuses print as numbers; the
// do-while makes it a single statement.
#define EXPECT_CODE(expected, call)                                                                  \
  do {                                                                                               \
    int got_ = (int)(call);                                                                          \
    if (got_ != (int)(expected)) {                                                                   \
      printf("FAILED %s:%d: %s gave %d, expected %d\n", __FILE__, __LINE__, #call, got_, (int)(expected)); \
      ++failures;                                                                                    \
    }                                                                                                \
  } while (0)

// The variadic arguments are a printf format and its values, evaluated only when the condition
// fails.
#define EXPECT_TRUE(condition, ...)                                      \
  do {                                                                   \
    if (!(condition)) {                                                  \
      printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #condition);      \
      printf(__VA_ARGS__);                                               \
      printf("\n");                                                      \
      ++failures;                                                        \
    }                                                                    \
  } while (0)

// For main's return value: 1 once any check has failed, else 0.
static inline int finish(const char* program) {
  printf("%s: %s\n", program, failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}

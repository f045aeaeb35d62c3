// Our driver API enumerators against the installed CUDA 13 header: every
// enumerator that both declare has the same value, except those whose value
// CUDA 13 changed, each listed below with the reason.
#include <cuda.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "enumerator_table.h"

namespace {

const EnumeratorValue *ourEnumerators(std::size_t *count) {
#define QV_ENUMERATOR(name) {#name, static_cast<long long>(name)},
  static const EnumeratorValue table[] = {
#include "shared_enumerators.h"
  };
#undef QV_ENUMERATOR
  *count = sizeof(table) / sizeof(table[0]);
  return table;
}

// Enumerators whose values differ between 12.9 and 13 on purpose. None so
// far: CUDA 13 changed layouts and signatures, not enumerator values.
const std::map<std::string, const char *> &changedInCuda13() {
  static const std::map<std::string, const char *> changed = {
  };
  return changed;
}

struct AbsentEnumerator {
  const char *name;
  long long value;
  const char *reason;
};

// Enumerators declared here that the CUDA 13 header does not declare, so the
// generated list cannot compare them. Naming each one here also keeps it
// declared by our headers.
constexpr AbsentEnumerator absentFromCuda13[] = {
  {"CU_TARGET_COMPUTE_101", CU_TARGET_COMPUTE_101, "CUDA 13 renumbered this architecture as 110"},
  {"CU_TARGET_COMPUTE_101A", CU_TARGET_COMPUTE_101A, "CUDA 13 renumbered this architecture as 110"},
  {"CU_TARGET_COMPUTE_101F", CU_TARGET_COMPUTE_101F, "CUDA 13 renumbered this architecture as 110"},
  {"CU_OUT_KEY_VALUE_PAIR", CU_OUT_KEY_VALUE_PAIR, "profiler output modes live in another CUDA 13 header"},
  {"CU_OUT_CSV", CU_OUT_CSV, "profiler output modes live in another CUDA 13 header"},
  {"CUDA_ERROR_STREAM_DETACHED", CUDA_ERROR_STREAM_DETACHED, "a result code the runtime reports; newer than 13.0"},
  {"CU_DEV_RESOURCE_TYPE_WORKQUEUE_CONFIG", CU_DEV_RESOURCE_TYPE_WORKQUEUE_CONFIG,
   "a resource type the runtime refuses by value; newer than 13.0"},
  {"CU_DEV_RESOURCE_TYPE_WORKQUEUE", CU_DEV_RESOURCE_TYPE_WORKQUEUE,
   "a resource type the runtime refuses by value; newer than 13.0"},
};

TEST(DriverCuda13Crosscheck, SharedEnumeratorsKeepTheirValues) {
  std::size_t ourCount = 0;
  std::size_t theirCount = 0;
  const EnumeratorValue *ours = ourEnumerators(&ourCount);
  const EnumeratorValue *theirs = cuda13Enumerators(&theirCount);
  ASSERT_EQ(ourCount, theirCount);
  ASSERT_GT(ourCount, 500u);
  for (std::size_t i = 0; i < ourCount; ++i) {
    ASSERT_STREQ(ours[i].name, theirs[i].name);
    auto known = changedInCuda13().find(ours[i].name);
    if (known == changedInCuda13().end()) {
      EXPECT_EQ(ours[i].value, theirs[i].value) << ours[i].name;
    } else {
      EXPECT_NE(ours[i].value, theirs[i].value) << ours[i].name << " is listed as changed (" << known->second
                                                << ") but has the same value";
    }
  }
}

TEST(DriverCuda13Crosscheck, EveryListedChangeIsCompared) {
  std::size_t count = 0;
  const EnumeratorValue *ours = ourEnumerators(&count);
  for (const auto &[name, reason] : changedInCuda13()) {
    bool found = false;
    for (std::size_t i = 0; i < count && !found; ++i) {
      found = name == ours[i].name;
    }
    EXPECT_TRUE(found) << name << " (" << reason << ") is not declared by both headers";
  }
}

TEST(DriverCuda13Crosscheck, AbsentEnumeratorsAreNotCompared) {
  std::size_t count = 0;
  const EnumeratorValue *ours = ourEnumerators(&count);
  for (const AbsentEnumerator &absent : absentFromCuda13) {
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_STRNE(absent.name, ours[i].name) << "declared by CUDA 13 after all: " << absent.reason;
    }
  }
}

}  // namespace

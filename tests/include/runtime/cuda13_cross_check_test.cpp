// Our runtime enumerators against the installed CUDA 13 headers. The values
// of the runtime API did not change from 12.9 to 13.0 except where listed in
// cuda13_enumerator_differences.def, so any other mismatch is our error.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "enumerator_table.h"

namespace {

using quorvane::test::cuda13RuntimeEnumerators;
using quorvane::test::ourDifferingEnumerators;
using quorvane::test::ourRuntimeEnumerators;

TEST(Cuda13CrossCheck, EnumeratorValuesAgree)
{
    const auto ours = ourRuntimeEnumerators();
    const auto theirs = cuda13RuntimeEnumerators();
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_GT(ours.size(), 600u) << "the enumerator list lost most of its entries";
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(std::string(ours[i].name), theirs[i].name);
        EXPECT_EQ(ours[i].value, theirs[i].value) << ours[i].name;
    }
}

TEST(Cuda13CrossCheck, EveryExcludedEnumeratorHasAReason)
{
    for (const auto& difference : ourDifferingEnumerators()) {
        EXPECT_NE(std::string(difference.reason), "") << difference.name;
    }
}

} // namespace

// The link names that the runtime API header gives its entry points: the
// runtime exports each name below, so a wrong mapping leaves an application
// with an unresolved symbol or, worse, binds it to an entry point with other
// parameters.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "link_names.h"

namespace {

struct LinkNameCase {
    const char* declared;
    const char* byDefault;
    const char* perThread;
};

// The declared name is taken unexpanded: this file includes no CUDA header.
#define LINK_NAME(api, byDefault, perThread) {#api, byDefault, perThread},
const LinkNameCase linkNameCases[] = {
#include "link_name_cases.def"
};
#undef LINK_NAME

constexpr std::size_t caseCount = sizeof(linkNameCases) / sizeof(linkNameCases[0]);

TEST(RuntimeLinkNames, EveryConfigurationCoversEveryCase)
{
    EXPECT_EQ(quorvane::test::defaultLinkNames().size(), caseCount);
    EXPECT_EQ(quorvane::test::perThreadLinkNames().size(), caseCount);
    EXPECT_EQ(quorvane::test::internalLinkNames().size(), caseCount);
}

TEST(RuntimeLinkNames, DefaultConfigurationReachesCurrentExports)
{
    const auto names = quorvane::test::defaultLinkNames();
    for (std::size_t i = 0; i < caseCount && i < names.size(); ++i) {
        EXPECT_EQ(std::string(names[i]), linkNameCases[i].byDefault) << linkNameCases[i].declared;
    }
}

TEST(RuntimeLinkNames, PerThreadDefaultStreamReachesPerThreadExports)
{
    const auto names = quorvane::test::perThreadLinkNames();
    for (std::size_t i = 0; i < caseCount && i < names.size(); ++i) {
        EXPECT_EQ(std::string(names[i]), linkNameCases[i].perThread) << linkNameCases[i].declared;
    }
}

TEST(RuntimeLinkNames, RuntimeItselfSeesEveryExportUnderItsOwnName)
{
    const auto names = quorvane::test::internalLinkNames();
    for (std::size_t i = 0; i < caseCount && i < names.size(); ++i) {
        EXPECT_EQ(std::string(names[i]), linkNameCases[i].declared);
    }
}

} // namespace

/*
 * Checks getEnvBool and getEnvInt against tables, each case setting or unsetting one variable
 * through ScopedVariable. For booleans, an unset variable gives the default. The empty string,
 * zeros with at most one point (including "." alone), and no, off or false in lower, capitalised
 * or upper case read as false. Anything else, such as "-0", "0.0.0", ".5", mixed case or a
 * trailing blank, reads as true. For integers, a leading blank and a sign are accepted. Other
 * malformed text, and values outside [minimum, maximum], throw ApiError with
 * cudaErrorInitializationError. An unset variable returns the default even when it lies outside
 * the bounds.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/api_error.h"
#include "foundation/environment.h"

namespace {

constexpr const char* variable = "QUORVANE_TEST_ENV_VALUE";

/// Sets the variable for one case and removes it afterwards.
class ScopedVariable {
public:
  explicit ScopedVariable(const char* value) {
    if (value)
      setenv(variable, value, 1);
    else
      unsetenv(variable);
  }
  // Removing the variable at the end of each loop iteration keeps one case's value from reaching
  // the next case or another test.
  ~ScopedVariable() { unsetenv(variable); }
};

struct BoolCase {
  const char* name;
  const char* value; // null: unset
  bool defaultValue;
  bool expected;
};

const BoolCase boolCases[] = {
    {"UnsetGivesDefaultTrue", nullptr, true, true},
    {"UnsetGivesDefaultFalse", nullptr, false, false},
    {"EmptyIsFalse", "", true, false},
    {"Zero", "0", true, false},
    {"Zeros", "000", true, false},
    {"ZeroPointZero", "0.0", true, false},
    {"ZeroPoint", "0.", true, false},
    {"SinglePoint", ".", true, false},
    {"TwoPointsIsTrue", "0.0.0", false, true},
    {"PointFiveIsTrue", ".5", false, true},
    {"One", "1", false, true},
    {"Yes", "yes", false, true},
    {"On", "on", false, true},
    {"NoLower", "no", true, false},
    {"NoCapital", "No", true, false},
    {"NoCapitals", "NO", true, false},
    {"OffLower", "off", true, false},
    {"OffCapital", "Off", true, false},
    {"OffCapitals", "OFF", true, false},
    {"FalseLower", "false", true, false},
    {"FalseCapital", "False", true, false},
    {"FalseCapitals", "FALSE", true, false},
    {"MixedCaseNoIsTrue", "nO", false, true},
    {"MixedCaseOffIsTrue", "oFF", false, true},
    {"FalseWithBlankIsTrue", "FALSE ", false, true},
    {"NegativeZeroIsTrue", "-0", false, true},
};

TEST(GetEnvBool, Cases) {
  for (const BoolCase& c : boolCases) {
    ScopedVariable scoped(c.value);
    EXPECT_EQ(quorvane::getEnvBool(variable, c.defaultValue), c.expected) << c.name;
  }
}

struct IntCase {
  const char* name;
  const char* value; // null: unset
  int defaultValue, minimum, maximum;
  std::optional<int> expected; // empty: fails with `message`
  const char* message;
};

const std::string notInteger = std::string(variable) + " is not set to a valid integer";

const IntCase intCases[] = {
    {"UnsetGivesDefault", nullptr, 4, 1, 256, 4, nullptr},
    {"UnsetDefaultOutsideBounds", nullptr, 0, 1, 256, 0, nullptr},
    {"Plain", "7", 0, 1, 256, 7, nullptr},
    {"LeadingBlank", " 7", 0, 1, 256, 7, nullptr},
    {"PlusSign", "+7", 0, 1, 256, 7, nullptr},
    {"Negative", "-5", 0, -10, 10, -5, nullptr},
    {"Minimum", "1", 0, 1, 256, 1, nullptr},
    {"Maximum", "256", 0, 1, 256, 256, nullptr},
    {"IntMax", "2147483647", 0, INT32_MIN, INT32_MAX, INT32_MAX, nullptr},
    {"IntMin", "-2147483648", 0, INT32_MIN, INT32_MAX, INT32_MIN, nullptr},
    {"TrailingBlank", "7 ", 0, 1, 256, std::nullopt, "invalid"},
    {"Hex", "0x10", 0, 1, 256, std::nullopt, "invalid"},
    {"Empty", "", 0, 1, 256, std::nullopt, "invalid"},
    {"SignOnly", "-", 0, 1, 256, std::nullopt, "invalid"},
    {"Letters", "abc", 0, 1, 256, std::nullopt, "invalid"},
    {"Fraction", "1.5", 0, 1, 256, std::nullopt, "invalid"},
    {"AboveInt", "2147483648", 0, INT32_MIN, INT32_MAX, std::nullopt, "invalid"},
    {"BelowInt", "-2147483649", 0, INT32_MIN, INT32_MAX, std::nullopt, "invalid"},
    {"FarAboveLong", "99999999999999999999", 0, INT32_MIN, INT32_MAX, std::nullopt, "invalid"},
    {"BelowMinimum", "-1", 4, 1, 256, std::nullopt, "range"},
    {"AboveMaximum", "257", 4, 1, 256, std::nullopt, "range"},
};

TEST(GetEnvInt, Cases) {
  // The bounds are written into the expected text, so every "range" row must use minimum 1 and
  // maximum 256.
  const std::string outOfRange = std::string(variable) + " is out of range: [1, 256]";
  for (const IntCase& c : intCases) {
    ScopedVariable scoped(c.value);
    if (c.expected) {
      EXPECT_EQ(quorvane::getEnvInt(variable, c.defaultValue, c.minimum, c.maximum), *c.expected)
          << c.name;
      continue;
    }
    try {
      quorvane::getEnvInt(variable, c.defaultValue, c.minimum, c.maximum);
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const quorvane::ApiError& e) {
      EXPECT_EQ(e.code, cudaErrorInitializationError) << c.name;
      // The row's message only selects which of the two texts is expected; the error code is the
      // same for both.
      EXPECT_EQ(e.what(), std::string(c.message) == "range" ? outOfRange : notInteger) << c.name;
    }
  }
}

} // namespace

/*
 * Compiles the include and exclude pattern lists into one regex each by joining every list into an
 * alternation, then matches kernel names against them, with exclusion taking precedence.
 */
#include "kernel_filter.h"

#include "subprogram.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

// nosubs: only whether a pattern matches is used, never its groups.
constexpr auto patternSyntax = std::regex::ECMAScript | std::regex::nosubs;

std::optional<std::regex> compileList(const std::vector<std::string>& patterns) {
  // An empty list yields no regex, which matches treats as no restriction.
  if (patterns.empty()) return std::nullopt;
  return std::regex(joinPatterns(patterns), patternSyntax | std::regex::optimize);
}

} // namespace

// Each pattern is first compiled alone so that the error names it. The parentheses keep a
// pattern's own "|" inside it: ["a|b", "c"] becomes "(a|b)|(c)".
std::string joinPatterns(const std::vector<std::string>& patterns) {
  std::string joined;
  for (const std::string& pattern : patterns) {
    try {
      std::regex check(pattern, patternSyntax);
    } catch (const std::regex_error& error) {
      throw Exception("Invalid regex: " + pattern + ": " + error.what());
    }
    if (!joined.empty()) joined += '|';
    joined += '(' + pattern + ')';
  }
  return joined;
}

void KernelFilter::build(const std::vector<std::string>& includes, const std::vector<std::string>& excludes,
                         bool demangleNames) {
  include = compileList(includes);
  exclude = compileList(excludes);
  demangle = demangleNames;
}

bool KernelFilter::matches(const std::string& name) const {
  if (!include && !exclude) return true;
  std::string text = displaySymbolName(demangle, name);
  // Exclusion is checked first, so a name matching both lists is rejected.
  if (exclude && std::regex_search(text, *exclude)) return false;
  return !include || std::regex_search(text, *include);
}

} // namespace quorvane::profiler

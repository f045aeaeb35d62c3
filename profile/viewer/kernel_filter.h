// Which kernels the summary counts: names matched against include and
// exclude patterns (ECMAScript regular expressions, searched for anywhere in
// the name, demangled first when asked).
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace quorvane::profiler {

/// The patterns as one alternation, "(a)|(b)"; throws Exception "Invalid
/// regex: <pattern>: <reason>" for the first pattern that does not compile.
std::string joinPatterns(const std::vector<std::string>& patterns);

class KernelFilter {
public:
  /// An empty list leaves its pattern absent.
  void build(const std::vector<std::string>& includes, const std::vector<std::string>& excludes, bool demangle);
  /// `name` as recorded.
  bool matches(const std::string& name) const;

private:
  std::optional<std::regex> include;
  std::optional<std::regex> exclude;
  bool demangle = false;
};

} // namespace quorvane::profiler

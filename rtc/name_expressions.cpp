/*
 * Maps name expressions to the symbols the compiler gave them. buildNameExpressionSource appends
 * one exported pointer definition per expression, numbered in map order. After compilation,
 * resolveNameExpressions scans the IR for lines that start with those variables' names. For each
 * line it reads the number and the symbol after the first '@' past the assignment, decodes that
 * symbol and stores it by number. Both functions walk the same std::map, so its entries must not
 * change between the two calls or the numbers will not line up.
 */
#include "name_expressions.h"

#include <cstdint>
#include <vector>

#include <nvrtc.h>
#include <veldo/rtc_exception.h>

namespace quorvane::rtc {
namespace {

// The '@' matches how textual IR begins a global's definition line.
constexpr std::string_view variablePrefix = "@__quorvane_name_expression_";

[[noreturn]] void fail(const char* message) { throw veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR, message); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/// The symbol the initializer after `at` names: a quoted name up to its
/// closing quote, else the characters up to the end of the identifier. An
/// address-space cast puts " to ptr)" right after a variable's name, so the
/// name ends at a blank or parenthesis as much as at a comma.
std::string_view symbolText(std::string_view rest) {
  // A quoted name keeps both quotes so that symbolName can tell it was quoted.
  if (!rest.empty() && rest.front() == '"') {
    std::size_t closing = rest.find('"', 1);
    if (closing == std::string_view::npos)
      fail("Name expression symbol in IR points to symbol name with invalid IR quoting syntax.");
    return rest.substr(0, closing + 1);
  }
  // When none of the stop characters appears, the name runs to the end of the line.
  return rest.substr(0, rest.find_first_of(", )\t"));
}

/// The symbol name of a definition's initializer, decoded when quoted.
std::string symbolName(std::string_view text) {
  if (text.empty()) fail("Name expression symbol in IR points to empty symbol name.");
  bool quoted = text.front() == '"';
  std::string_view name = text;
  if (quoted) {
    if (text.size() <= 2) fail("Name expression symbol in IR points to empty symbol name.");
    name = text.substr(1, text.size() - 2);
  }
  if (isDigit(name.front())) fail("Name expression symbol in IR points to symbol name starting with decimal digit.");
  // A backslash is allowed only in a quoted name, where it starts a hex escape.
  for (char c : name)
    if (!isLetter(c) && !isDigit(c) && c != '_' && !(quoted && c == '\\'))
      fail("Name expression symbol in IR points to symbol name with invalid character.");
  if (!quoted) return std::string(name);
  std::string decoded;
  // Each backslash followed by two hex digits becomes one byte, so a\5Fb decodes to a_b.
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '\\') {
      decoded += name[i];
      continue;
    }
    // An escape cut short by the end of the name is dropped.
    if (i + 1 == name.size()) break;
    int high = hexValue(name[i + 1]);
    if (high < 0) fail("Quoted symbol has invalid hex byte.");
    if (i + 2 == name.size()) break;
    int low = hexValue(name[i + 2]);
    if (low < 0) fail("Quoted symbol has invalid hex byte.");
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

/// One definition line: stores the name of its index into `names`.
void resolveLine(std::string_view line, std::vector<std::string>& names) {
  if (line.size() == variablePrefix.size() || !isDigit(line[variablePrefix.size()]))
    fail("Invalid name expression symbol in IR.");
  std::size_t at = variablePrefix.size();
  std::uint64_t index = 0;
  bool outOfRange = false;
  // Overflow is only flagged here, so the rest of the line's syntax is still checked before the
  // range error is raised.
  for (; at < line.size() && isDigit(line[at]); ++at) {
    std::uint64_t digit = static_cast<std::uint64_t>(line[at] - '0');
    if (index > (UINT64_MAX - digit) / 10) outOfRange = true;
    index = index * 10 + digit;
  }
  if (at == line.size() || line.substr(at, 3) != " = ")
    fail("Name expression symbol in IR does not have expected assignment syntax.");
  at += 3;
  if (at == line.size()) fail("Name expression symbol in IR does not have expected global variable syntax.");
  // Example: the line @__quorvane_name_expression_2 = constant ptr @_Z3foov, align 8 stores
  // _Z3foov at index 2.
  std::size_t sign = line.find('@', at);
  if (sign == std::string_view::npos)
    fail("Name expression symbol in IR does not have expected global variable syntax.");
  std::string name = symbolName(symbolText(line.substr(sign + 1)));
  if (outOfRange || index >= names.size()) fail("Name expression symbol in IR is out of range.");
  // Two lines with the same index are refused rather than letting the later one win.
  if (!names[index].empty()) fail("Duplicate name expression symbol in IR.");
  names[index] = std::move(name);
}

} // namespace

std::string buildNameExpressionSource(const std::map<std::string, std::string>& expressions) {
  std::string text;
  std::size_t index = 0;
  // Each expression is pasted verbatim into the cast, so it must be valid device code there; its
  // number counts map order from 0.
  for (const auto& entry : expressions)
    text += "extern \"C\" __attribute__((device_export)) __device__ const void *__quorvane_name_expression_" +
            std::to_string(index++) + " = (const void *)(" + entry.first + ");\n";
  return text;
}

void resolveNameExpressions(std::map<std::string, std::string>& expressions, std::string_view ir) {
  if (expressions.empty()) return;
  std::vector<std::string> names(expressions.size());
  // The last line counts even without a trailing newline.
  while (!ir.empty()) {
    std::size_t end = ir.find('\n');
    std::string_view line = ir.substr(0, end);
    ir = end == std::string_view::npos ? std::string_view() : ir.substr(end + 1);
    if (line.size() >= variablePrefix.size() && line.starts_with(variablePrefix)) resolveLine(line, names);
  }
  std::size_t index = 0;
  for (const auto& entry : expressions)
    if (names[index++].empty())
      throw veldo::RtcException(NVRTC_ERROR_INTERNAL_ERROR,
                                "Name expression \"" + entry.first + "\" has no symbol in IR.");
  index = 0;
  // Moving from names walks the map in the same order in which the numbers were given.
  for (auto& entry : expressions) entry.second = std::move(names[index++]);
}

} // namespace quorvane::rtc

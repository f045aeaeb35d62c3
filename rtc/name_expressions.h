// Name expressions: each becomes an exported pointer variable appended to
// the source, whose initializer names the entity's symbol in the IR.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace quorvane::rtc {

/// The generated definitions, one line per expression in map order (an
/// expression's index is its place in that order).
std::string buildNameExpressionSource(const std::map<std::string, std::string>& expressions);

/// Fills every lowered name from the definitions' lines in `ir`. All or
/// nothing: any failure, an expression without its line among them, is
/// code 11 and changes no lowered name.
void resolveNameExpressions(std::map<std::string, std::string>& expressions, std::string_view ir);

} // namespace quorvane::rtc

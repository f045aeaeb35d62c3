// The line directive that names a text after its program or include name,
// so that the compiler's diagnostics name the caller's file.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::rtc {

/// "#line 1 \"NAME\"\n" + text: the text's first line reports itself as
/// line 1 of NAME. NAME is written as a C string literal that the compiler
/// decodes back to its bytes: backslashes and double quotes escaped, every
/// control and non-ASCII byte as a three-digit octal escape (a newline
/// would end the directive, and other bytes draw encoding warnings).
std::string prependLineDirective(std::string_view name, std::string_view text);

} // namespace quorvane::rtc

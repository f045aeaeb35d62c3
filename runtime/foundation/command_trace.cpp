/*
 * Builds the trace line of a child program's command and optionally appends its input, then writes
 * it to standard error. formatCommandTrace passes each argument through appendArgument and tests
 * the input with isText. traceCommand reads both switches on every call before formatting.
 */
#include "foundation/command_trace.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/environment.h"

namespace quorvane {
namespace {

void appendArgument(std::string& trace, const char* argument) {
  trace += ' ';
  if (*argument == '\0') {
    trace += "\"\"";
    return;
  }
  // Only arguments holding a blank, a double quote or a backslash get quoted: foo.cu stays bare, a
  // b becomes "a b", and a"b becomes "a\"b".
  if (!std::strpbrk(argument, " \"\\")) {
    trace += argument;
    return;
  }
  trace += '"';
  for (const char* c = argument; *c; ++c) {
    if (*c == '"' || *c == '\\') trace += '\\';
    trace += *c;
  }
  trace += '"';
}

// An empty input passes, because all_of over nothing is true, so the trace then gains no input
// text at all.
bool isText(std::span<const std::byte> input) {
  return std::all_of(input.begin(), input.end(), [](std::byte b) {
    auto c = static_cast<unsigned char>(b);
    return std::isprint(c) || std::isspace(c);
  });
}

} // namespace

std::string formatCommandTrace(std::span<const char* const> arguments,
                               std::span<const std::byte> input, bool withInput) {
  std::string trace = "VELDO library executing:";
  for (const char* argument : arguments)
    appendArgument(trace, argument);
  trace += '\n';
  if (withInput) {
    if (isText(input))
      trace.append(reinterpret_cast<const char*>(input.data()), input.size());
    else
      trace += "<binary>\n";
  }
  return trace;
}

void traceCommand(std::span<const char* const> arguments, std::span<const std::byte> input) {
  if (!getEnvBool("VELDO_PRINT_CMDS", false)) return;
  std::string trace =
      formatCommandTrace(arguments, input, getEnvBool("VELDO_PRINT_CMDS_STDIN", false));
  // One write, so traces of children started from several threads do not
  // interleave mid-line.
  std::fwrite(trace.data(), 1, trace.size(), stderr);
  std::fflush(stderr);
}

} // namespace quorvane

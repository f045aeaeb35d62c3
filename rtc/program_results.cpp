/*
 * Builds what a compiled RtcProgram hands out after the stages have run. The PTX-style text is the
 * textual IR followed by comment directives naming its kernels, device functions and globals. The
 * log joins the logs of the stages that ran, with clang's missing-include errors restated in
 * NVRTC's wording. Both are built on first request and kept in the program's optional caches,
 * which compile resets. forEachLine feeds both scanners line by line, and getSupportedArchList
 * answers independently of any program.
 */
#include "program_results.h"

#include <quorvane/compute_capability_map.h>
#include <quorvane/library_context.h>

namespace quorvane::rtc {
namespace {

// A symbol name after '@' ends at the first character outside this set, so "@foo.bar(" yields
// "foo".
constexpr std::string_view nameCharacters = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view notFoundSuffix = "' file not found";

/// Calls `visit` with each line of `text`; the last may lack its newline.
template <typename Visit> void forEachLine(std::string_view text, Visit&& visit) {
  // Empty text visits nothing, and a trailing newline adds no empty last line: "a\nb\n" visits "a"
  // and "b" only.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Example: "define amdgpu_kernel void @k(ptr %p) {" has " amdgpu_kernel " before the '@', giving
// "\n;.entry k(.param .b8 p)". A line without '@', or whose name runs to the line's end, gives
// nothing.
std::string functionDirective(std::string_view line) {
  std::size_t at = line.find('@');
  if (at == std::string_view::npos) return {};
  std::size_t end = line.find_first_not_of(nameCharacters, at + 1);
  if (end == std::string_view::npos) return {};
  std::string_view head = line.substr(0, at);
  // The needle is 15 characters long, so the size test only skips shorter heads early.
  bool kernel = head.size() >= 15 && head.find(" amdgpu_kernel ") != std::string_view::npos;
  return std::string(kernel ? "\n;.entry " : "\n;.func ") + std::string(line.substr(at + 1, end - at - 1)) +
         "(.param .b8 p)";
}

// Example: "@g = global i32 0, align 4" gives "\n;.global .align 4 .b8 g;". Lines without a space,
// names with the name-expression prefix and names containing '.' give nothing.
std::string globalDirective(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string_view name = line.substr(1, blank - 1);
  if (name.starts_with("__quorvane_name_expression_") || name.find('.') != std::string_view::npos) return {};
  std::string_view alignment = "1";
  if (std::size_t align = line.find("align "); align != std::string_view::npos) {
    std::string_view digits = line.substr(align + 6);
    alignment = digits.substr(0, digits.find_first_not_of("0123456789"));
  }
  return "\n;.global .align " + std::string(alignment) + " .b8 " + std::string(name) + ";";
}

/// The NVRTC line for one of clang's "FILE:LINE:COLUMN: fatal error: 'NAME'
/// file not found" lines; empty for any other line.
std::string missingIncludeLine(std::string_view line) {
  // Example: "a.cu:3:10: fatal error: 'foo.h' file not found" becomes "\na.cu(3): catastrophic
  // error: cannot open source file \"foo.h\"\n".
  std::size_t first = line.find(':');
  if (first == std::string_view::npos) return {};
  std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view number = line.substr(first + 1, second - first - 1);
  std::uint64_t lineNumber = 0;
  // Any non-digit in the LINE field rejects the line; an empty field leaves lineNumber at 0.
  for (char digit : number) {
    if (digit < '0' || digit > '9') return {};
    lineNumber = lineNumber * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  if (line.size() - second - 1 < 2) return {};
  std::size_t afterColumn = line.find(": ", second + 1);
  if (afterColumn == std::string_view::npos) return {};
  // The text between the column's ": " and the next ": " must be exactly "fatal error", so
  // warnings and plain errors pass through untranslated.
  std::size_t afterKind = line.find(": ", afterColumn + 2);
  if (afterKind == std::string_view::npos || line.substr(afterColumn + 2, afterKind - afterColumn - 2) != "fatal error")
    return {};
  std::string_view message = line.substr(afterKind + 2);
  if (message.size() < notFoundSuffix.size() || message.front() != '\'' || !message.ends_with(notFoundSuffix))
    return {};
  std::string_view missing = message.substr(1, message.size() - 1 - notFoundSuffix.size());
  return "\n" + std::string(line.substr(0, first)) + "(" + std::to_string(lineNumber) +
         "): catastrophic error: cannot open source file \"" + std::string(missing) + "\"\n";
}

} // namespace

// Only "define " lines and lines starting with '@' that have at least two characters contribute.
// "declare " lines and everything else are skipped.
std::string appendPtxDirectives(std::string_view ir) {
  std::string trailer;
  forEachLine(ir, [&](std::string_view line) {
    if (line.starts_with("define "))
      trailer += functionDirective(line);
    else if (line.size() >= 2 && line.front() == '@')
      trailer += globalDirective(line);
  });
  return trailer;
}

const std::string& buildPtxText(RtcProgram& program) {
  if (program.cachedPtx) return *program.cachedPtx;
  const std::vector<std::byte>& bytes = program.textIrResult.bytes;
  std::string_view ir(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The NUL that compile appends to the IR is dropped here, so the trailer follows the text
  // itself.
  if (!ir.empty() && ir.back() == '\0') ir.remove_suffix(1);
  program.cachedPtx = std::string(ir) + appendPtxDirectives(ir);
  return *program.cachedPtx;
}

std::string translateClangLog(std::string_view log) {
  std::string lines;
  forEachLine(log, [&](std::string_view line) { lines += missingIncludeLine(line); });
  return lines;
}

const std::string& buildProgramLog(RtcProgram& program) {
  if (program.cachedLog) return *program.cachedLog;
  std::string log;
  // Stage order is bitcode, text IR, machine code. A stage for which hasRun is false adds nothing,
  // and only the first stage's log gets the translated include lines appended.
  if (hasRun(program.bitcodeResult)) log += program.bitcodeResult.log + translateClangLog(program.bitcodeResult.log);
  if (hasRun(program.textIrResult)) log += program.textIrResult.log;
  if (hasRun(program.machineCodeResult)) log += program.machineCodeResult.log;
  program.cachedLog = std::move(log);
  return *program.cachedLog;
}

std::vector<std::uint32_t> getSupportedArchList() {
  LibraryContext* context = LibraryContext::get(true);
  std::vector<unsigned> mapped = context->getComputeCapabilityMap()->getMappedComputeCapabilities();
  // Capabilities named by the map take precedence. The toolchain's architectures are converted
  // only when the map names none.
  if (!mapped.empty()) return {mapped.begin(), mapped.end()};
  std::vector<std::uint32_t> list;
  for (const std::string& arch : context->getToolchain().architectures)
    list.push_back(ComputeCapabilityMap::getLongComputeCapabilityForIsa(arch));
  return list;
}

} // namespace quorvane::rtc

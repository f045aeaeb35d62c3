/*
 * Turns tessacc's argv into a Compilation by matching each argument against a table of options,
 * each with a spelling form, a check on its values and a function that records them.
 * parseCommandLine walks the arguments with an Arguments cursor and hands each option to
 * applyOption. applyOption finds the table entry, takes the value from the same or the next
 * argument, and validates it through accepts before calling the entry's function. The arguments
 * consumed by an identifying option are copied into the Compilation's identity in the order given.
 * Anything not starting with '-', or a lone '-', is the single input.
 */
#include "command_line.h"

#include <charconv>
#include <span>
#include <string_view>

namespace tessacc {
namespace {

// How an option's value is spelled; applyOption uses it to decide whether the next argument is
// consumed and whether a prefix match counts. For example, with joined and a two-letter name,
// "-DX=1", "-D=X=1" and "-D X=1" all give the value "X=1".
enum class Form {
  /// The name alone.
  flag,
  /// NAME VALUE or NAME=VALUE.
  value,
  /// NAME VALUE, NAMEVALUE or NAME=VALUE (-I, -D, -U), or LONGNAME=VALUE.
  joined,
  /// The name alone, or NAME=VALUE.
  optionalValue,
};

/// The values an option takes; anything else is refused.
struct Values {
  // nonEmpty accepts the same values as any except the empty one, which is refused with "needs a
  // value" rather than a list of allowed values.
  enum class Kind { any, nonEmpty, choice, integer, integerList } kind = Kind::any;
  /// For choice.
  std::initializer_list<std::string_view> choices = {};
  /// For integer: the range, both ends included.
  long low = 0;
  long high = 0;
};

// Shared value checks. boolean is a choice, so only the exact words true and false pass, not 1, 0
// or TRUE.
const Values anyValue{};
const Values nonEmpty{Values::Kind::nonEmpty};
const Values boolean{Values::Kind::choice, {"true", "false"}};
// Both ends are included, e.g. integer(1, 65536) takes "1" and "65536" but not "0".
Values integer(long low, long high) { return {Values::Kind::integer, {}, low, high}; }

// One table entry. Each spelling in names is matched in turn, and apply receives the already
// validated value, or an empty one for a flag or a bare optionalValue.
struct Option {
  std::initializer_list<std::string_view> names;
  Form form;
  Values values;
  void (*apply)(Compilation&, std::string_view value);
  const char* help;
  /// Whether the option says what is compiled. The output's path does not,
  /// and an overlay's path names a temporary file of the caller's: what it
  /// mounts counts instead (unit_id.h).
  bool identifying = true;
};

// Appends clang options verbatim; a repeated option is appended again, so clang sees each one in
// command-line order.
void add(Compilation& c, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) c.clangOptions.emplace_back(option);
}

// The handler for options that are accepted and checked but change nothing in the Compilation;
// they still enter the identity.
void nothing(Compilation&, std::string_view) {}

/// The options, by meaning. Names NVIDIA's runtime compiler takes keep
/// their spelling and its values; the others are those the
/// runtime-compilation library hands tessacc. An option of NVIDIA's whose
/// concern AMDGPU code does not have (an assembler of NVIDIA's, its
/// compile caches, diagnostic numbers) is taken and changes nothing.
const Option options[] = {
    // What the runtime-compilation library asks for.
    {{"-x"}, Form::value, {Values::Kind::choice, {"cu", "cuda"}}, nothing, "-x cu: the input is CUDA (the only language)"},
    {{"--cuda-device-only"}, Form::flag, anyValue, nothing, "--cuda-device-only: device code only (always)"},
    {{"-emit-llvm"}, Form::flag, anyValue, nothing, "-emit-llvm: write LLVM IR (always)"},
    {{"-c"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.textualIr = false; },
     "-c: LLVM bitcode (default)"},
    {{"-S"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.textualIr = true; }, "-S: textual LLVM IR"},
    {{"-o"}, Form::value, anyValue, [](Compilation& c, std::string_view file) { c.output = file; },
     "-o FILE: the output, - for standard output (default)", false},
    {{"-ivfsoverlay"}, Form::value, nonEmpty,
     [](Compilation& c, std::string_view file) { c.overlays.emplace_back(file); },
     "-ivfsoverlay FILE: the virtual file system overlay FILE mounts headers", false},
    {{"--cuda-path"}, Form::value, anyValue, [](Compilation& c, std::string_view path) { c.cudaPath = path; },
     "--cuda-path=PREFIX: the installation holding the device headers"},
    {{"-flto"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.linkTimeOptimization = true; },
     "-flto: bitcode for a later optimizing link (the pre-link pipeline)"},
    {{"--prelude-report"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.reportPrelude = true; },
     "--prelude-report: say whether the precompiled prelude is used, and why not"},
    {{"-fcuda-rdv"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.relocatable = false; },
     "-fcuda-rdv: whole-program device code: every device symbol used is defined (default)"},

    // Compilation targets and whole-program or separate compilation.
    {{"-arch", "--gpu-architecture"}, Form::value, anyValue,
     [](Compilation& c, std::string_view arch) { c.arch = arch; },
     "-arch gfxNNN: the AMDGPU architecture to compile for"},
    {{"-rdc", "--relocatable-device-code"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) { c.relocatable = value == "true"; },
     "-rdc=true|false: relocatable device code, linked with other modules later"},
    {{"-dc", "--device-c"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.relocatable = true; },
     "-dc: -rdc=true"},
    {{"-dw", "--device-w"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { c.relocatable = false; },
     "-dw: -rdc=false"},
    {{"-fcuda-device-side-default", "-default-device", "--device-as-default-execution-space"}, Form::flag, anyValue,
     [](Compilation& c, std::string_view) { c.deviceDefault = true; },
     "-default-device: functions without an execution space are device functions"},

    // Preprocessing and language.
    {{"-I", "--include-path"}, Form::joined, nonEmpty,
     [](Compilation& c, std::string_view dir) { c.clangOptions.push_back("-I" + std::string(dir)); },
     "-I DIR, --include-path=DIR: search DIR for included files"},
    {{"-D", "--define-macro"}, Form::joined, nonEmpty,
     [](Compilation& c, std::string_view macro) { c.clangOptions.push_back("-D" + std::string(macro)); },
     "-D NAME[=VALUE], --define-macro=...: define a macro"},
    {{"-U", "--undefine-macro"}, Form::joined, nonEmpty,
     [](Compilation& c, std::string_view macro) { c.clangOptions.push_back("-U" + std::string(macro)); },
     "-U NAME, --undefine-macro=NAME: undefine a macro"},
    {{"-include", "--pre-include"}, Form::value, nonEmpty,
     [](Compilation& c, std::string_view file) { c.preIncludes.emplace_back(file); },
     "-include FILE, --pre-include=FILE: include FILE before the source"},
    {{"-std", "--std"}, Form::value, {Values::Kind::choice, {"c++03", "c++11", "c++14", "c++17", "c++20"}},
     [](Compilation& c, std::string_view standard) {
       // The device headers are C++11 at least; a C++03 program is
       // (almost always) one of C++11 too.
       if (standard == "c++03") {
         // The warning is kept in the Compilation's warnings, and the stored standard becomes
         // c++11.
         c.warnings.push_back("tessacc: warning: -std=c++03 compiles as C++11, the oldest language standard of the "
                              "device headers");
         standard = "c++11";
       }
       c.standard = standard;
     },
     "-std=c++NN, --std=c++NN: the language standard, c++03 (compiled as c++11) to c++20 (default c++17)"},

    // Debugging.
    {{"-G", "--device-debug"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { add(c, {"-g"}); },
     "-G: debug information"},
    {{"-lineinfo", "--generate-line-info"}, Form::flag, anyValue,
     [](Compilation& c, std::string_view) { add(c, {"-gline-tables-only"}); }, "-lineinfo: line tables"},

    // Code generation.
    {{"-maxrregcount", "--maxrregcount"}, Form::value, integer(1, 65536),
     [](Compilation& c, std::string_view count) { std::from_chars(count.data(), count.data() + count.size(), c.maxRegisters); },
     "-maxrregcount=N: at most N vector registers per work-item (below the least a kernel needs, none)"},
    {{"-ftz", "--ftz"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) { c.math.flushDenormals = value == "true"; },
     "-ftz=true|false: flush single-precision denormals to zero"},
    {{"-prec-sqrt", "--prec-sqrt"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) { c.math.correctlyRoundedSqrt = value == "true"; },
     "-prec-sqrt=true|false: correctly rounded single-precision square roots"},
    {{"-prec-div", "--prec-div"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) {
       // Only false adds a clang option; true leaves clang's own default in place.
       if (value == "false") add(c, {"-fno-hip-fp32-correctly-rounded-divide-sqrt"});
     },
     "-prec-div=true|false: correctly rounded single-precision division"},
    {{"-fmad", "--fmad"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) { add(c, {value == "true" ? "-ffp-contract=fast" : "-ffp-contract=off"}); },
     "-fmad=true|false: contract multiplications and additions into fused operations"},
    {{"-use_fast_math", "--use_fast_math"}, Form::flag, anyValue,
     [](Compilation& c, std::string_view) {
       // Replaces the whole device-math setting at once, following DeviceMath's member order. An
       // -ftz or -prec-sqrt given earlier is overridden, while one given later still wins.
       c.math = {true, false, true};
       add(c, {"-fno-hip-fp32-correctly-rounded-divide-sqrt", "-ffp-contract=fast"});
     },
     "-use_fast_math: -ftz=true -prec-sqrt=false -prec-div=false -fmad=true, fast math functions"},
    {{"-frandom-seed", "--frandom-seed"}, Form::value, anyValue,
     [](Compilation& c, std::string_view seed) { c.randomSeed = seed; },
     "-frandom-seed=TEXT: the unit id derives from TEXT instead of the input"},
    {{"-opt-info", "--optimization-info"}, Form::value, {Values::Kind::choice, {"inline"}},
     [](Compilation& c, std::string_view) {
       c.inlineRemarks = true;
       // For the remarks' source locations.
       add(c, {"-Rpass=inline"});
     },
     "-opt-info=inline: a remark for every function inlined"},

    // Diagnostics.
    {{"-w", "--disable-warnings"}, Form::flag, anyValue, [](Compilation& c, std::string_view) { add(c, {"-w"}); },
     "-w: no warnings"},
    {{"-brief-diag", "--brief-diagnostics"}, Form::value, boolean,
     [](Compilation& c, std::string_view value) {
       // false adds nothing, so clang keeps printing the source line.
       if (value == "true") add(c, {"-fno-caret-diagnostics"});
     },
     "-brief-diag=true|false: diagnostics without the source line"},

    // Promises and hints that only allow optimizations (honouring them is
    // optional; clang's device code always has 128-bit integers), and
    // options for what AMDGPU code has no counterpart of.
    {{"-device-int128", "--device-int128", "-restrict", "--restrict", "-extra-device-vectorization",
      "--extra-device-vectorization", "-gen-opt-lto", "--gen-opt-lto", "-ewp", "--extensible-whole-program",
      "-optix-ir", "--optix-ir", "-no-cache", "--no-cache", "-device-float128", "--device-float128", "-err-no",
      "--display-error-number", "-no-err-no", "--no-display-error-number", "-pch", "--pch", "-minimal", "--minimal",
      "-fdevice-syntax-only", "--fdevice-syntax-only"},
     Form::flag, anyValue, nothing, "-restrict, -device-int128, -minimal, -pch and other hints: taken"},
    {{"-dopt", "--dopt"}, Form::value, {Values::Kind::choice, {"on"}}, nothing, "-dopt=on: taken (always optimized)"},
    {{"-Ofc", "--Ofast-compile"}, Form::value, {Values::Kind::choice, {"0", "min", "mid", "max"}}, nothing,
     "-Ofc=0|min|mid|max: taken"},
    {{"-Xptxas", "--ptxas-options", "-time", "--time", "-fdevice-time-trace", "--fdevice-time-trace", "-create-pch",
      "--create-pch", "-use-pch", "--use-pch", "-pch-dir", "--pch-dir"},
     Form::value, anyValue, nothing, "-Xptxas OPTIONS, -time=FILE, -create-pch=FILE and the like: taken"},
    {{"-pch-verbose", "--pch-verbose", "-pch-messages", "--pch-messages", "-instantiate-templates-in-pch",
      "--instantiate-templates-in-pch"},
     Form::value, boolean, nothing, "-pch-verbose=true|false and the like: taken"},
    {{"-device-stack-protector", "--device-stack-protector"}, Form::optionalValue, boolean, nothing,
     "-device-stack-protector[=true|false]: taken"},
    {{"-jtd", "--jump-table-density"}, Form::value, integer(0, 101), nothing, "-jtd=0...101: taken"},
    {{"-split-compile", "--split-compile"}, Form::value, integer(0, 1 << 16), nothing, "-split-compile=N: taken"},
    {{"-diag-error", "--diag-error", "-diag-suppress", "--diag-suppress", "-diag-warn", "--diag-warn"}, Form::value,
     {Values::Kind::integerList}, nothing, "-diag-error=N,... and the like: taken"},
    // Last: options are tried in order, and -Ofc begins with -O.
    {{"-O"}, Form::joined, {Values::Kind::choice, {"0", "1", "2", "3"}},
     [](Compilation& c, std::string_view level) { c.optLevel = level[0] - '0'; },
     "-O0 ... -O3: the optimization level (default -O3)"},
};

// Checks that the whole string is a decimal in range. from_chars takes a leading minus but no plus
// sign or spaces, and a trailing character leaves end short of the text's end. So "42" passes for
// 0..100, while "+42", " 42", "42x" and "" all fail, and so does a value past long's range.
bool isInteger(std::string_view text, long low, long high) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

// Words for a refusal message. A choice list is joined with commas, with "or" before the last
// entry. i is incremented before the comparison, so it equals the count exactly at the last entry,
// and {"0", "min", "mid", "max"} reads "0, min, mid or max".
std::string describe(const Values& values) {
  switch (values.kind) {
  case Values::Kind::any:
  case Values::Kind::nonEmpty:
    return "any value";
  case Values::Kind::choice: {
    std::string text;
    std::size_t i = 0;
    for (std::string_view choice : values.choices) {
      if (i++ > 0) text += i == values.choices.size() ? " or " : ", ";
      text += choice;
    }
    return text;
  }
  case Values::Kind::integer:
    return "a whole number from " + std::to_string(values.low) + " to " + std::to_string(values.high);
  case Values::Kind::integerList:
    return "whole numbers separated by commas";
  }
  return {};
}

bool accepts(const Values& values, std::string_view value) {
  switch (values.kind) {
  case Values::Kind::any:
    return true;
  case Values::Kind::nonEmpty:
    return !value.empty();
  case Values::Kind::choice:
    for (std::string_view choice : values.choices)
      if (value == choice) return true;
    return false;
  case Values::Kind::integer:
    return isInteger(value, values.low, values.high);
  case Values::Kind::integerList:
    // Splits on commas and checks each piece as 0 to 2^30. When find gives npos, comma - start
    // wraps to a huge count, which substr clips to the rest of the text. So "3,17" passes, while
    // "3,,17" and "3," fail on an empty piece.
    for (std::size_t start = 0;;) {
      std::size_t comma = value.find(',', start);
      if (!isInteger(value.substr(start, comma - start), 0, 1L << 30)) return false;
      if (comma == std::string_view::npos) return true;
      start = comma + 1;
    }
  }
  return false;
}

// Validates, then calls the entry's function; a refused value throws UsageError before the
// Compilation changes.
void apply(Compilation& c, const Option& option, std::string_view name, std::string_view value) {
  // Checked before accepts so that an empty value for a nonEmpty option, such as "-D=", gets this
  // message rather than "takes any value, not ''".
  if (value.empty() && option.values.kind == Values::Kind::nonEmpty)
    throw UsageError("option " + std::string(name) + " needs a value");
  if (!accepts(option.values, value))
    throw UsageError("option " + std::string(name) + " takes " + describe(option.values) + ", not '" +
                     std::string(value) + "'");
  option.apply(c, value);
}

/// Walks the arguments; a value may come from the next one.
class Arguments {
public:
  // argv[0] is the program itself and is skipped; an argc of 0 gives no arguments rather than a
  // negative count.
  Arguments(int argc, const char* const* argv) : arguments_(argv + 1, argc > 0 ? argc - 1 : 0) {}

  bool done() const { return index_ >= arguments_.size(); }
  std::string_view current() const { return arguments_[index_]; }
  void next() { ++index_; }
  std::size_t position() const { return index_; }
  /// The arguments from `first` to the current one, both included.
  std::span<const char* const> since(std::size_t first) const {
    // Called after an option has consumed its values, so for "-o out" given as two arguments the
    // span holds both.
    return arguments_.subspan(first, index_ + 1 - first);
  }
  // Moves the cursor onto the value, so the loop's next() in parseCommandLine then steps past it.
  // At the last argument it throws instead.
  std::string_view takeNext(std::string_view name) {
    if (index_ + 1 >= arguments_.size()) throw UsageError("option " + std::string(name) + " needs a value");
    return arguments_[++index_];
  }

private:
  std::span<const char* const> arguments_;
  std::size_t index_ = 0;
};

/// Applies the option the current argument is; null when it is none of the
/// table's.
const Option* applyOption(Compilation& c, Arguments& arguments) {
  // Entries are tried in table order, and within each entry its names in order. The first name
  // that matches, wholly or as a prefix, decides, so an earlier entry wins over a later one.
  std::string_view argument = arguments.current();
  for (const Option& option : options) {
    for (std::string_view name : option.names) {
      if (argument == name) {
        // For these forms an exact name never consumes the next argument. A bare
        // "-device-stack-protector" gets an empty value, passed to the handler without the boolean
        // check.
        if (option.form == Form::flag || option.form == Form::optionalValue)
          option.apply(c, {});
        else
          apply(c, option, name, arguments.takeNext(name));
        return &option;
      }
      // Flags match only as whole arguments; any other form may carry its value in the same
      // argument. An argument such as "-archgfx90a" starts with "-arch" but falls through both
      // branches below, and the search goes on.
      if (option.form == Form::flag || !argument.starts_with(name)) continue;
      std::string_view rest = argument.substr(name.size());
      // -DNAME and -D=NAME alike; a long name only as NAME=VALUE.
      if (option.form == Form::joined && name.size() == 2) {
        // Only one '=' is dropped, so "-D=X=1" defines X=1. An empty remainder, from "-D=", throws
        // as a missing value.
        if (rest.starts_with('=')) rest.remove_prefix(1);
        apply(c, option, name, rest);
        return &option;
      }
      if (rest.starts_with('=')) {
        apply(c, option, name, rest.substr(1));
        return &option;
      }
    }
  }
  // Null makes parseCommandLine report an unknown option.
  return nullptr;
}

/// -Xclang passes exactly one clang option through: the main file's name.
void applyClangOption(Compilation& c, Arguments& arguments) {
  // The four arguments must read exactly -Xclang -main-file-name -Xclang NAME, and each takeNext
  // also throws if the arguments run out. The longer names passed to takeNext only label that
  // error.
  if (arguments.takeNext("-Xclang") != "-main-file-name" || arguments.takeNext("-Xclang -main-file-name") != "-Xclang")
    throw UsageError("-Xclang takes only -main-file-name, as -Xclang -main-file-name -Xclang NAME");
  c.mainFileName = arguments.takeNext("-Xclang -main-file-name -Xclang");
}

} // namespace

// Options apply in the order given, so a later one overrides an earlier one, e.g. "-rdc=true -dw"
// leaves relocatable false, and only the last -o counts.
Compilation parseCommandLine(int argc, const char* const* argv) {
  Compilation c;
  bool inputGiven = false;
  for (Arguments arguments(argc, argv); !arguments.done(); arguments.next()) {
    std::string_view argument = arguments.current();
    const std::size_t first = arguments.position();
    // A lone '-' is an input, never an option. An argument right after -o never reaches this check
    // because takeNext has already consumed it.
    if (argument == "-" || !argument.starts_with('-')) {
      // What the input holds counts, not where it is read from.
      if (inputGiven) throw UsageError("more than one input: '" + c.input + "' and '" + std::string(argument) + "'");
      c.input = argument;
      inputGiven = true;
      continue;
    }
    // -Xclang is handled apart from the table because it takes three following arguments.
    if (argument == "-Xclang") {
      applyClangOption(c, arguments);
    } else if (const Option* option = applyOption(c, arguments); !option) {
      throw UsageError("unknown option '" + std::string(argument) + "'");
    } else if (!option->identifying) {
      continue;
    }
    // Records the option and every value it consumed, exactly as typed, e.g. "-arch", "gfx90a" or
    // the single "-arch=gfx90a". Two spellings of the same option therefore give different
    // identities.
    for (const char* part : arguments.since(first)) c.identity.emplace_back(part);
  }
  // Checked only after all the arguments, so -arch may appear anywhere on the command line.
  if (c.arch.empty()) throw UsageError("no architecture: give -arch gfxNNN");
  return c;
}

// The help text: one line per table entry, indented by two spaces and in table order, so an
// option's alternative spellings share that line.
std::string optionSummary() {
  std::string text;
  for (const Option& option : options) text += std::string("  ") + option.help + "\n";
  return text;
}

} // namespace tessacc

#include "command_line.h"

#include <span>
#include <string_view>

namespace tessacc {
namespace {

enum class Form {
  /// The name alone.
  flag,
  /// NAME VALUE or NAME=VALUE.
  value,
  /// NAME VALUE or NAMEVALUE (-I, -D, -U), or LONGNAME=VALUE.
  joined,
};

struct Option {
  std::initializer_list<std::string_view> names;
  Form form;
  void (*apply)(Compilation&, std::string_view value);
  const char* help;
};

bool booleanValue(std::string_view name, std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  throw UsageError("option " + std::string(name) + " takes true or false, not '" + std::string(value) + "'");
}

void add(Compilation& c, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options) c.clangOptions.emplace_back(option);
}

/// The options, by meaning. Names NVIDIA's runtime compiler takes keep
/// their spelling; the others are those the runtime-compilation library
/// hands tessacc.
const Option options[] = {
    {{"-x"}, Form::value,
     [](Compilation&, std::string_view language) {
       if (language != "cu" && language != "cuda")
         throw UsageError("tessacc compiles CUDA only, not '" + std::string(language) + "'");
     },
     "-x cu: the input is CUDA (the only language)"},
    {{"--cuda-device-only"}, Form::flag, [](Compilation&, std::string_view) {},
     "--cuda-device-only: device code only (always)"},
    {{"-emit-llvm"}, Form::flag, [](Compilation&, std::string_view) {}, "-emit-llvm: write LLVM IR (always)"},
    {{"-c"}, Form::flag, [](Compilation& c, std::string_view) { c.textualIr = false; }, "-c: LLVM bitcode (default)"},
    {{"-S"}, Form::flag, [](Compilation& c, std::string_view) { c.textualIr = true; }, "-S: textual LLVM IR"},
    {{"-o"}, Form::value, [](Compilation& c, std::string_view file) { c.output = file; },
     "-o FILE: the output, - for standard output (default)"},
    {{"-arch", "--gpu-architecture"}, Form::value, [](Compilation& c, std::string_view arch) { c.arch = arch; },
     "-arch gfxNNN: the AMDGPU architecture to compile for"},
    {{"-I", "--include-path"}, Form::joined,
     [](Compilation& c, std::string_view dir) { c.clangOptions.push_back("-I" + std::string(dir)); },
     "-I DIR, --include-path=DIR: search DIR for included files"},
    {{"-D", "--define-macro"}, Form::joined,
     [](Compilation& c, std::string_view macro) { c.clangOptions.push_back("-D" + std::string(macro)); },
     "-D NAME[=VALUE], --define-macro=...: define a macro"},
    {{"-U", "--undefine-macro"}, Form::joined,
     [](Compilation& c, std::string_view macro) { c.clangOptions.push_back("-U" + std::string(macro)); },
     "-U NAME, --undefine-macro=NAME: undefine a macro"},
    {{"-include", "--pre-include"}, Form::value,
     [](Compilation& c, std::string_view file) { add(c, {"-include", file}); },
     "-include FILE, --pre-include=FILE: include FILE before the source"},
    {{"-ivfsoverlay"}, Form::value, [](Compilation& c, std::string_view file) { add(c, {"-ivfsoverlay", file}); },
     "-ivfsoverlay FILE: the virtual file system overlay FILE mounts headers"},
    {{"-std", "--std"}, Form::value,
     [](Compilation& c, std::string_view standard) {
       for (std::string_view known : {"c++11", "c++14", "c++17", "c++20"})
         if (standard == known) return c.clangOptions.push_back("-std=" + std::string(standard));
       throw UsageError("unsupported language standard '" + std::string(standard) + "'");
     },
     "-std=c++NN, --std=c++NN: the language standard, c++11 to c++20 (default c++17)"},
    {{"-O0", "-O1", "-O2", "-O3"}, Form::flag, nullptr, "-O0 ... -O3: the optimization level (default -O3)"},
    {{"-flto"}, Form::flag, [](Compilation& c, std::string_view) { add(c, {"-foffload-lto"}); },
     "-flto: bitcode for a later optimizing link (the pre-link pipeline)"},
    {{"-rdc", "--relocatable-device-code"}, Form::value,
     [](Compilation& c, std::string_view value) { c.relocatable = booleanValue("-rdc", value); },
     "-rdc=true: relocatable device code, linked with other modules later"},
    {{"-fcuda-rdv"}, Form::flag, [](Compilation& c, std::string_view) { c.relocatable = false; },
     "-fcuda-rdv: whole-program device code: every device symbol used is defined (default)"},
    {{"-fcuda-device-side-default", "-default-device", "--device-as-default-execution-space"}, Form::flag,
     [](Compilation& c, std::string_view) { c.deviceDefault = true; },
     "-default-device: functions without an execution space are device functions"},
    {{"--cuda-path"}, Form::value, [](Compilation& c, std::string_view path) { c.cudaPath = path; },
     "--cuda-path=PREFIX: the installation holding the device headers"},
    {{"-G", "--device-debug"}, Form::flag, [](Compilation& c, std::string_view) { add(c, {"-g"}); },
     "-G: debug information"},
    {{"-lineinfo", "--generate-line-info"}, Form::flag,
     [](Compilation& c, std::string_view) { add(c, {"-gline-tables-only"}); }, "-lineinfo: line tables"},
    {{"-w", "--disable-warnings"}, Form::flag, [](Compilation& c, std::string_view) { add(c, {"-w"}); },
     "-w: no warnings"},
    {{"-ftz", "--ftz"}, Form::value,
     [](Compilation& c, std::string_view value) { c.math.flushDenormals = booleanValue("-ftz", value); },
     "-ftz=true|false: flush single-precision denormals to zero"},
    {{"-prec-sqrt", "--prec-sqrt"}, Form::value,
     [](Compilation& c, std::string_view value) { c.math.correctlyRoundedSqrt = booleanValue("-prec-sqrt", value); },
     "-prec-sqrt=true|false: correctly rounded single-precision square roots"},
    {{"-prec-div", "--prec-div"}, Form::value,
     [](Compilation& c, std::string_view value) {
       if (!booleanValue("-prec-div", value)) add(c, {"-fno-hip-fp32-correctly-rounded-divide-sqrt"});
     },
     "-prec-div=true|false: correctly rounded single-precision division"},
    {{"-fmad", "--fmad"}, Form::value,
     [](Compilation& c, std::string_view value) {
       add(c, {booleanValue("-fmad", value) ? "-ffp-contract=fast" : "-ffp-contract=off"});
     },
     "-fmad=true|false: contract multiplications and additions into fused operations"},
    {{"-use_fast_math", "--use_fast_math"}, Form::flag,
     [](Compilation& c, std::string_view) {
       c.math = {true, false, true};
       add(c, {"-fno-hip-fp32-correctly-rounded-divide-sqrt", "-ffp-contract=fast"});
     },
     "-use_fast_math: -ftz=true -prec-sqrt=false -prec-div=false -fmad=true, fast math functions"},
    // Promises and hints that only allow optimizations: honouring them is
    // optional, and clang's device code always has 128-bit integers.
    {{"-device-int128", "--device-int128", "-restrict", "--restrict", "-extra-device-vectorization",
      "--extra-device-vectorization"},
     Form::flag, [](Compilation&, std::string_view) {}, "-device-int128, -restrict, -extra-device-vectorization: accepted"},
};

/// Walks the arguments; a value may come from the next one.
class Arguments {
public:
  Arguments(int argc, const char* const* argv) : arguments_(argv + 1, argc > 0 ? argc - 1 : 0) {}

  bool done() const { return index_ >= arguments_.size(); }
  std::string_view current() const { return arguments_[index_]; }
  void next() { ++index_; }
  std::string_view takeNext(std::string_view name) {
    if (index_ + 1 >= arguments_.size()) throw UsageError("option " + std::string(name) + " needs a value");
    return arguments_[++index_];
  }

private:
  std::span<const char* const> arguments_;
  std::size_t index_ = 0;
};

/// Applies the option the current argument is, if any of the table's.
bool applyOption(Compilation& c, Arguments& arguments) {
  std::string_view argument = arguments.current();
  for (const Option& option : options) {
    for (std::string_view name : option.names) {
      if (argument == name) {
        if (!option.apply) {
          c.clangOptions.emplace_back(argument);
        } else {
          option.apply(c, option.form == Form::flag ? std::string_view() : arguments.takeNext(name));
        }
        return true;
      }
      if (option.form == Form::flag || !argument.starts_with(name)) continue;
      std::string_view rest = argument.substr(name.size());
      bool shortName = name.size() == 2;
      if (rest.starts_with('=') && !(option.form == Form::joined && shortName)) {
        option.apply(c, rest.substr(1));
        return true;
      }
      if (option.form == Form::joined && shortName) {
        option.apply(c, rest);
        return true;
      }
    }
  }
  return false;
}

/// -Xclang passes exactly one clang option through: the main file's name.
void applyClangOption(Compilation& c, Arguments& arguments) {
  if (arguments.takeNext("-Xclang") != "-main-file-name" || arguments.takeNext("-Xclang -main-file-name") != "-Xclang")
    throw UsageError("-Xclang takes only -main-file-name, as -Xclang -main-file-name -Xclang NAME");
  add(c, {"-Xclang", "-main-file-name", "-Xclang", arguments.takeNext("-Xclang -main-file-name -Xclang")});
}

} // namespace

Compilation parseCommandLine(int argc, const char* const* argv) {
  Compilation c;
  bool inputGiven = false;
  for (Arguments arguments(argc, argv); !arguments.done(); arguments.next()) {
    std::string_view argument = arguments.current();
    if (argument == "-Xclang") {
      applyClangOption(c, arguments);
    } else if (argument == "-" || !argument.starts_with('-')) {
      if (inputGiven) throw UsageError("more than one input: '" + c.input + "' and '" + std::string(argument) + "'");
      c.input = argument;
      inputGiven = true;
    } else if (!applyOption(c, arguments)) {
      throw UsageError("unknown option '" + std::string(argument) + "'");
    }
  }
  if (c.arch.empty()) throw UsageError("no architecture: give -arch gfxNNN");
  return c;
}

std::string optionSummary() {
  std::string text;
  for (const Option& option : options) text += std::string("  ") + option.help + "\n";
  return text;
}

} // namespace tessacc

// The LLVM tools of the installation and the compilation of LLVM IR into
// AMDGPU code objects with them.
//
// The runtime-compilation library uses this class directly and reads its
// members, so the layout belongs to the exported interface.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <quorvane/export.h>

namespace quorvane {

class QUORVANE_EXPORT Toolchain {
public:
  struct QUORVANE_EXPORT CompilationOptions {
    /// Empty: the architecture of the current context's device.
    std::string arch;
    int optLevel = 3;

    /// `arch` when set, else the agent name of the current context's device.
    const char* getArch() const;
  };

  struct QUORVANE_EXPORT Output {
    Output() = default;
    /// A successful output; empty bytes throw code 999 "Toolchain output is
    /// empty.".
    Output(std::vector<std::byte> bytes, std::string log);

    bool failed = false;
    /// The code object.
    std::vector<std::byte> bytes;
    /// The tools' standard error.
    std::string log;
  };

  /// Discovers the installation of the library this class lives in.
  Toolchain();
  /// Discovers the installation of `libraryFile`, a path to libquorvane as
  /// the dynamic loader names it: the compiler is searched from the file's
  /// resolved location, the bitcode libraries below the directory it names.
  explicit Toolchain(const std::filesystem::path& libraryFile);

  /// Compiles LLVM IR (bitcode or text) into a relocatable code object. A
  /// tool that runs and fails gives failed = true with its output as log;
  /// a tool that cannot be run throws.
  Output irToMachineCode(std::span<const std::byte> ir, const CompilationOptions& options) const;

  std::filesystem::path compiler;
  std::filesystem::path llc;
  std::filesystem::path llvmDis;
  std::filesystem::path llvmLink;
  std::filesystem::path opt;
  std::filesystem::path llvmSymbolizer;
  std::filesystem::path installPrefix;
  std::filesystem::path installRoot;
  /// Architectures with a libquorvane_<arch>.bc below lib, sorted, unique.
  std::vector<std::string> architectures;
};

/// The first of PATH's directories joined with each of `names` (names outer,
/// directories inner) that exists; an empty directory means the working
/// directory. Empty when PATH is unset or empty or nothing exists.
QUORVANE_EXPORT std::filesystem::path searchExecutablePath(const char* const* names, std::size_t count);

/// The toolchain's llvm-symbolizer, else the one on PATH; code 221 "Could
/// not find llvm-symbolizer." when there is none.
QUORVANE_EXPORT std::filesystem::path getLlvmSymbolizerPath();

} // namespace quorvane

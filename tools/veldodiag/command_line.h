// veldodiag's checks by name, its usage text and its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace veldodiag {

/// The checks, in the order in which they run.
enum class Check { driver, permissions, gpuSupport, fullDriver, p2p };
inline constexpr std::size_t checkCount = 5;

struct CheckInfo {
  const char* name;
  const char* description;  ///< shown in the usage text only
};

/// Indexed by Check.
extern const std::array<CheckInfo, checkCount> checks;

/// What the command line asks for.
struct Arguments {
  bool help = false;                      ///< "-h" or "--help" anywhere
  std::string_view unknown;               ///< the first argument not understood, if any
  std::array<bool, checkCount> run = {};  ///< indexed by Check
};

/// The arguments after the program name. Each is "-h", "--help", "--invert"
/// or a check name, matched exactly; a check runs when it is named XOR
/// "--invert" is given, so no argument runs every check.
Arguments parseArguments(std::span<const char* const> arguments);

/// The usage text, on standard output.
void printUsage();

} // namespace veldodiag

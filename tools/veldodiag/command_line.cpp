/*
 * Holds the table of checks, turns the arguments after the program name into the set of checks to
 * run, and prints the usage text. Both parseArguments and printUsage walk the same table, and the
 * run flags they fill are read by the Check enum's value.
 */
#include "command_line.h"

#include <cstdio>

namespace veldodiag {

// Entries must stay in Check's order, since run flags and headings index this table by that enum.
const std::array<CheckInfo, checkCount> checks = {{
    {"driver", "Check that the kernel modules are loaded."},
    {"permissions", "Check that the process has the necessary permissions to use the GPU for compute."},
    {"gpu-support", "Check that there's at least one supported GPU, and no unsupported (AMD) GPUs."},
    {"full-driver", "Check that the fully-featured kernel module is loaded."},
    {"p2p", "Check that P2P device memory access is available if there's more than one GPU."},
}};

Arguments parseArguments(std::span<const char* const> arguments) {
  Arguments parsed;
  std::array<bool, checkCount> named = {};
  bool invert = false;
  for (std::string_view argument : arguments) {
    if (argument == "-h" || argument == "--help") {
      parsed.help = true;
      continue;
    }
    if (argument == "--invert") {
      invert = true;
      continue;
    }
    bool known = false;
    for (std::size_t i = 0; i < checkCount; ++i)
      if (argument == checks[i].name) named[i] = known = true;
    // Only the first unrecognised argument is kept; later ones are dropped.
    if (!known && parsed.unknown.empty()) parsed.unknown = argument;
  }
  // Example: "--invert p2p" names only p2p with invert set, so every check but p2p runs.
  // "--invert" alone runs everything, and "-h" alone runs nothing.
  for (std::size_t i = 0; i < checkCount; ++i) parsed.run[i] = arguments.empty() || named[i] != invert;
  return parsed;
}

void printUsage() {
  std::fputs("Usage: veldodiag [--invert] [check]...\n"
             "\n"
             "A tool to diagnose functionality and performance issues with VELDO.\n"
             "\n"
             "Arguments:\n"
             "  --invert: Disable, rather than enable, specific checks.\n"
             "\n"
             "Available checks (subject to change in future releases):\n",
             stdout);
  for (const CheckInfo& check : checks)
    std::printf("  %-20s: %s\n", check.name, check.description);
}

} // namespace veldodiag

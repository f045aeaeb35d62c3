// Runs the benchmarks a program registered, for programs with a main of
// their own; the others link the shared main, which calls this.
#pragma once

namespace quorvane::bench {

/// Initializes Google Benchmark with the command line, runs the selected
/// benchmarks and returns the program's exit status: 1 when any of them
/// ended with an error (a failed call, a missing device), else 0, so that a
/// run with a failure is never read as a set of figures.
int runBenchmarks(int argc, char** argv);

} // namespace quorvane::bench

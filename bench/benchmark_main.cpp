// The main of every benchmark program without one of its own.
#include "run_benchmarks.h"

int main(int argc, char** argv) { return quorvane::bench::runBenchmarks(argc, argv); }

/*
 * Program entry: runProfiler's result becomes the exit status.
 */
#include "subprogram.h"

int main(int argc, char** argv) { return quorvane::profiler::runProfiler(argc, argv); }

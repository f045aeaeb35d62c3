#include "run_benchmarks.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace quorvane::bench {
namespace {

/// Shows every run through the reporter the command line chose, and notes
/// whether any run ended with an error.
class ErrorNotingReporter final : public benchmark::BenchmarkReporter {
public:
  explicit ErrorNotingReporter(benchmark::BenchmarkReporter& shown) : shown(shown) {}

  bool ReportContext(const Context& context) override {
    shown.SetOutputStream(&GetOutputStream());
    shown.SetErrorStream(&GetErrorStream());
    return shown.ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      failed |= run.error_occurred;
    shown.ReportRuns(runs);
  }
  void Finalize() override { shown.Finalize(); }

  bool failed = false;

private:
  benchmark::BenchmarkReporter& shown;
};

} // namespace

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The library keeps the default reporter for the program's life.
  ErrorNotingReporter reporter(*benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}

} // namespace quorvane::bench

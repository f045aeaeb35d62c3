// The profile reader on a large profile (10 million records unless
// QUORVANE_BENCH_PROFILE_RECORDS says otherwise), written once by the
// runtime's record encoder and compressor: first `zstd -d` of the file to
// /dev/null, the baseline; then the reader over every record, in records/s,
// MB/s of file and as a multiple of the baseline's speed ("vsDecompressor",
// goal 0.5 or more); then the viewer's summary of the file, with its wall
// time and peak memory ("peakMiB", which stays near one frame's worth
// whatever the file's size).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <quorvane/profile_reader.h>

#include "foundation/zstd_writer.h"
#include "diag/profile_records.h"
#include "same_run_baseline.h"

// posix_spawnp below hands the benchmark's own environment on to each child through this.
extern char** environ;

namespace {

namespace v0 = quorvane::Profile::v0;
namespace Records = v0::Records;
using v0::RecordType;

// Read again on every call, including each pass of the generating loop's condition. A value
// strtoull cannot parse gives 0, which leaves only the header records and the End record.
std::uint64_t recordCount() {
  const char* text = std::getenv("QUORVANE_BENCH_PROFILE_RECORDS");
  return text ? std::strtoull(text, nullptr, 10) : 10000000;
}

/// The file, written at first use and removed at exit: a device and a few
/// kernels, then calls, launches (start and end) and copies in turn.
const std::string& profileFile() {
  // Built once, on the first call, by a static initializer, so every benchmark reads the same
  // file.
  static const std::string path = [] {
    std::string file = (std::filesystem::temp_directory_path() /
                        ("qv_bench_" + std::to_string(::getpid()) + ".profile"))
                           .string();
    std::ofstream out(file, std::ios::binary);
    // Two 64-bit words, 16 bytes, written uncompressed ahead of the zstd frames; framesFile skips
    // exactly this header.
    std::uint64_t header[2] = {v0::profileFileMagic, v0::profileFileVersion};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    quorvane::ZstdWriter zstd(out, 3, 0);
    auto emit = [&](const quorvane::ProfileRecordBatch& batch) {
      // Ends the current frame before a batch would take it past profileFrameBudget, so a batch
      // never spans two frames. A frame grows past the budget only when a single batch is larger,
      // which keeps the viewer's peak memory near one frame.
      if (zstd.getFrameBytes() + batch.bytes().size() > v0::profileFrameBudget) zstd.finish();
      zstd.write(batch.bytes().data(), batch.bytes().size());
    };
    quorvane::ProfileRecordBatch batch;
    Records::Device device{};
    device.waveSize = 64;
    device.simdsPerComputeUnit = 4;
    device.computeUnitsPerWgp = 1;
    device.computeUnitCount = 104;
    device.vgprsPerSimd = 32768;
    device.sgprsPerSimd = 800;
    device.maxWavesPerComputeUnit = 32;
    device.maxWorkgroupSize = 1024;
    device.groupSegmentSize = 65536;
    batch.add(RecordType::Device, 0, 0, device, {"gfx90a", "AMD", "amdgcn-amd-amdhsa--gfx90a"});
    batch.add(RecordType::Api, 0, 0, Records::Api{0}, {"cudaLaunchKernel"});
    for (std::uint32_t id = 0; id < 8; ++id) {
      Records::Kernel kernel{};
      kernel.kernelId = id;
      kernel.vgprCount = 32;
      kernel.sgprCount = 24;
      batch.add(RecordType::Kernel, 0, 0, kernel, {"_Z6kernelILi" + std::to_string(id) + "EEvPf"});
    }
    emit(batch);
    // Starts at 11: the Device, the Api and eight Kernel records, plus the End record written
    // after the loop. Each step adds 4, so the total is the first 11 + 4k at or above
    // recordCount(). For 10,000,000 that is k = 2,499,998, giving 10,000,003 records.
    std::uint64_t records = 11;
    for (std::uint64_t i = 0; records < recordCount(); ++i) {
      quorvane::ProfileRecordBatch step;
      // Each step's events fall at offsets 500 to 800 inside its own 1000-unit window, so times
      // rise from step to step. The second argument cycles through four values.
      std::uint64_t time = i * 1000;
      Records::ApiCall call{};
      call.start = time;
      step.add(RecordType::ApiCall, i % 4, time + 500, call);
      Records::KernelLaunchStart start{};
      start.launchId = i;
      start.kernelId = static_cast<std::uint32_t>(i % 8);
      start.workgroupSize[0] = 256;
      start.workgroupSize[1] = start.workgroupSize[2] = 1;
      start.gridSize[0] = 1024;
      start.gridSize[1] = start.gridSize[2] = 1;
      step.add(RecordType::KernelLaunchStart, i % 4, time + 600, start);
      // The end varies from time + 400 to time + 496, so the durations are not all equal.
      step.add(RecordType::KernelLaunchEnd, i % 4, time + 600, Records::KernelLaunchEnd{i, time, time + 400 + i % 97});
      Records::MemOp copy{};
      copy.implementation = Records::MemOp::Implementation::Dma;
      copy.flags = 1 | Records::MemOp::destinationIsDevice;
      // Cycles through 4096, 8192, 16384, 32768 and 65536 bytes.
      copy.size = 4096 << (i % 5);
      copy.hostStart = time + 610;
      copy.gpuStart = time + 620;
      copy.gpuEnd = time + 700;
      step.add(RecordType::MemOp, i % 4, time + 800, copy);
      emit(step);
      records += 4;
    }
    quorvane::ProfileRecordBatch end;
    end.addRaw(RecordType::End, 0, 1ull << 40, nullptr, 0, {});
    emit(end);
    zstd.close();
    // Registered only after the file is complete. At exit, profileFile() returns the already-built
    // path without writing again.
    std::atexit([] { std::filesystem::remove(profileFile()); });
    return file;
  }();
  return path;
}

/// The file's frames without its 16-byte header: what `zstd -d` reads.
const std::string& framesFile() {
  static const std::string path = [] {
    std::string frames = profileFile() + ".zst";
    std::ifstream in(profileFile(), std::ios::binary);
    // Starts the copy after the header, so `zstd -d` reads nothing but frames.
    in.seekg(static_cast<std::streamoff>(v0::profileFileHeaderSize));
    std::ofstream(frames, std::ios::binary) << in.rdbuf();
    std::atexit([] { std::filesystem::remove(framesFile()); });
    return frames;
  }();
  return path;
}

// Decimal megabytes of the whole file, header included.
double fileMegabytes() { return static_cast<double>(std::filesystem::file_size(profileFile())) / 1e6; }

/// Runs a program with standard output to /dev/null; its exit status, and
/// its peak resident memory in `peakKiB`.
int runQuietly(std::vector<std::string> arguments, long& peakKiB) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only standard output goes to /dev/null; the child's standard error stays on the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  // Searches PATH for argv[0] and returns an error number rather than setting errno.
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  // Retries when a signal interrupts the wait. wait4 also fills in the child's resource usage,
  // whose ru_maxrss Linux reports in KiB.
  while (wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) return -1;
  peakKiB = usage.ru_maxrss;
  // A child ended by a signal returns -1, the same as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The time includes spawning zstd. It must run before BM_ReaderReadsEveryRecord, because the
// reader's ratio looks up the "decompress" value recorded here, and benchmarks run in registration
// order.
void BM_ZstdDecompressToNull(benchmark::State& state) {
  const std::string& file = framesFile();
  double seconds = 0;
  for (auto _ : state) {
    long peak = 0;
    auto start = std::chrono::steady_clock::now();
    int status = runQuietly({"zstd", "-d", "-q", "-c", file}, peak);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("zstd -d failed");
      return;
    }
  }
  double perRun = seconds / static_cast<double>(state.iterations());
  quorvane::bench::SameRunBaseline::record("decompress", perRun);
  state.counters["fileMBps"] = fileMegabytes() / perRun;
}
BENCHMARK(BM_ZstdDecompressToNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// Counts the records, touching a field of each.
class CountingReader final : public v0::ProfileReader {
public:
  using ProfileReader::ProfileReader;
  std::uint64_t records = 0;
  std::uint64_t sum = 0;

private:
  // The fallback for record types without an overload of their own, so every record is counted.
  void process(const RecordBase&) override { ++records; }
  void process(const Api&) override { ++records; }
  // Adding a field of each record into sum keeps the reads from being optimized away.
  void process(const ApiCall& call) override { ++records, sum += call.start; }
  void process(const Device&) override { ++records; }
  void process(const Kernel&) override { ++records; }
  void process(const KernelLaunchStart& start) override { ++records, sum += start.gridX; }
  void process(const KernelLaunchEnd& end) override { ++records, sum += end.end; }
  void process(const MemOp& op) override { ++records, sum += op.size; }
};

void BM_ReaderReadsEveryRecord(benchmark::State& state) {
  const std::string& file = profileFile();
  double seconds = 0;
  std::uint64_t records = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    try {
      std::ifstream stream(file, std::ios::binary);
      CountingReader reader(stream);
      reader.read();
      // Kept from the last iteration; every run reads the same file.
      records = reader.records;
      benchmark::DoNotOptimize(reader.sum);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double perRun = seconds / static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records);
  state.counters["recordsPerSecond"] = static_cast<double>(records) / perRun;
  state.counters["fileMBps"] = fileMegabytes() / perRun;
  double baseline = quorvane::bench::SameRunBaseline::ratio("decompress", perRun);
  // Inverted so that a higher value means a faster reader. A ratio of 0 stays 0 instead of being
  // divided by.
  state.counters["vsDecompressor"] = baseline == 0 ? 0 : 1 / baseline;
}
BENCHMARK(BM_ReaderReadsEveryRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SummaryOfTheProfile(benchmark::State& state) {
  const std::string& file = profileFile();
  long peak = 0;
  // `peak` holds the last run's peak resident memory.
  for (auto _ : state)
    if (runQuietly({QUORVANE_BENCH_PROFILER, "summary", "-akm", file}, peak) != 0)
      state.SkipWithError("the summary failed");
  // Converts KiB to MiB.
  state.counters["peakMiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_SummaryOfTheProfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

// Supplies main; it runs the benchmarks in the order they were registered above.
BENCHMARK_MAIN();

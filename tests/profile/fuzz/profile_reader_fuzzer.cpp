// libFuzzer target over the profile reader and the summary's statistics: any
// input must either read to its End or be refused with an exception, never
// crash, hang or allocate without bound, and every record handed out must be
// safe to follow to the records it references. Built by
// scripts/fuzz-profile-reader.
//
// An input whose first byte is odd is a record stream: the rest is
// compressed into one frame behind a valid file header, so the fuzzer spends
// its time on records rather than on Zstandard's framing. Otherwise the
// input is the file itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include <zstd.h>

#include <quorvane/profile_format.h>
#include <quorvane/profile_reader.h>

#include "summary_statistics.h"

namespace {

using quorvane::Profile::v0::ProfileReader;
namespace profiler = quorvane::profiler;

volatile std::size_t sink;

void touch(const std::string& text) { sink = sink + text.size() + (text.empty() ? 0 : std::uint8_t(text.back())); }

class TouchingReader final : public ProfileReader {
public:
  using ProfileReader::ProfileReader;

private:
  void process(const Api& api) override { touch(api.name); }
  void process(const ApiCall& call) override { touch(call.api->name); }
  void process(const Device& device) override {
    touch(device.name);
    touch(device.vendor);
    touch(device.isa);
  }
  void process(const Kernel& kernel) override {
    touch(kernel.name);
    touch(kernel.device->name);
  }
  void process(const KernelLaunchStart& start) override { touch(start.kernel->device->isa); }
  void process(const KernelLaunchEnd& end) override {
    touch((*end.launch)->kernel->name);
    profiler::LaunchStatistics statistics = profiler::makeLaunchStatistics(end);
    sink = sink + statistics.occupancy.residentThreads.min;
  }
  void process(const MemOp& op) override {
    if (op.destination) touch(op.destination->name);
    if (op.source) touch(op.source->name);
    profiler::MemOpStatistics statistics = profiler::makeMemOpStatistics(op);
    sink = sink + statistics.rate.max;
  }
};

std::string asFile(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data), size);
  std::uint64_t header[2] = {quorvane::Profile::v0::profileFileMagic, quorvane::Profile::v0::profileFileVersion};
  std::string file(reinterpret_cast<const char*>(header), sizeof header);
  std::string frame(ZSTD_compressBound(size - 1), '\0');
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  std::size_t length = ZSTD_compress2(context, frame.data(), frame.size(), data + 1, size - 1);
  ZSTD_freeCCtx(context);
  if (!ZSTD_isError(length)) file.append(frame.data(), length);
  return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(asFile(data, size));
  try {
    TouchingReader reader(stream);
    reader.read();
    // A second read goes over the same records from the start.
    reader.read();
  } catch (const std::exception&) {
  }
  return 0;
}

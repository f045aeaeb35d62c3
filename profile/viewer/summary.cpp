// The summary command: reads a profile once, folding its API calls, kernel
// launches and memory operations into statistics per device, kernel, launch
// configuration, API and shape of operation, and prints the report when the
// end record arrives.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "kernel_filter.h"
#include "markup_printer.h"
#include "subprogram.h"
#include "summary_statistics.h"
#include "summary_texts.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

// Which report sections are printed; run turns each per-item flag on together with its parent
// section.
struct Sections {
  bool api, perApiCall, memory, perMemoryParam, perMemorySize, perMemoryOp, kernels, perParam, perLaunch;
};

// Accumulates statistics while the profile is read and prints the report from the end record, plus
// immediate per-call, per-launch and per-operation blocks when those are asked for.
class SummaryReader final : public ProfileReader {
public:
  SummaryReader(std::istream& stream, bool demangle, bool si, const KernelFilter& filter, Sections sections)
      : ProfileReader(stream), demangle(demangle), si(si), filter(filter), sections(sections) {}

private:
  // Every call adds its duration to the overall totals and to its API's entry. With --per-api-call
  // it is also printed at once as a one-call statistic, with 0 where the end-of-profile printing
  // passes the profile's duration.
  void process(const ApiCall& call) override {
    if (!sections.api) return;
    std::uint64_t duration = call.timestamp - call.start;
    apiTotals.add(duration);
    apis[call.apiId].add(duration);
    if (sections.perApiCall) {
      MarkupPrinter::print("\033(h)API call to\033[m \033(v)%s\033[m:\n", call.api->name.c_str());
      ApiStatistics one;
      one.add(duration);
      one.print(si, 0);
    }
  }

  // Launches are counted from their end record, which carries both timestamps. The filter receives
  // the recorded name and demangles it itself when asked.
  void process(const KernelLaunchEnd& end) override {
    if (!sections.kernels) return;
    const KernelLaunchStart& start = **end.launch;
    const Kernel& kernel = *start.kernel;
    if (!filter.matches(kernel.name)) return;
    LaunchStatistics launch = makeLaunchStatistics(end);
    // The key keeps a device's CU-mode and WGP-mode launches apart: device 2 gives 0x002 in CU
    // mode and 0x102 in WGP mode.
    std::uint16_t key = kernel.deviceId | (kernel.wgpMode ? 0x100 : 0);
    DeviceStatistics& device = devices[key];
    device.launches.merge(launch);
    KernelStatistics& statistics = device.kernels[kernel.id];
    statistics.launches.merge(launch);
    // Dynamic shared memory, grid size and block size key the per-parameter statistics and label
    // the per-launch block.
    LaunchParameters parameters{start.dynamicSharedMemory, launch.gridSize.max, launch.blockSize.max};
    if (sections.perParam) statistics.perParameters[parameters].merge(launch);
    if (sections.perLaunch) {
      MarkupPrinter::print("\033(h)Launch on device\033[m \033(v)%s\033[m: %s \033(v)%s\033[m:\n", deviceLabel(key).c_str(),
                           formatLaunchParameters(parameters, si).c_str(),
                           displaySymbolName(demangle, kernel.name).c_str());
      launch.print(si, key, *kernel.device, 0);
    }
  }

  void process(const MemOp& op) override {
    if (!sections.memory) return;
    MemOpStatistics statistics = makeMemOpStatistics(op);
    // Memory operations always go under the key with 0x100 set, the same entry as the device's
    // WGP-mode launches.
    DeviceStatistics& device = devices[op.deviceId | 0x100];
    device.memOps[op.kind].merge(statistics);
    MemOpParameters parameters = memOpParameters(op);
    if (sections.perMemoryParam) device.perParameters[parameters][op.kind].merge(statistics);
    // Per-size entries are keyed by the parameters and the byte count together, so operations with
    // equal parameters but different sizes stay separate.
    if (sections.perMemorySize) device.perSize[{parameters, op.size}][op.kind].merge(statistics);
    if (sections.perMemoryOp) {
      MarkupPrinter::print("\033(h)Memory %s on device\033[m \033(v)%u\033[m:\n", op.kind == 0 ? "copy" : "fill",
                           op.deviceId);
      statistics.print(si, 0);
    }
  }

  // The end record's timestamp serves as the profile's duration for every section. Kernels print
  // first, then memory, then APIs.
  void process(const RecordBase& end) override {
    std::uint64_t duration = end.timestamp;
    if (sections.kernels) printKernels(duration);
    if (sections.memory) printMemory(duration);
    if (sections.api) printApis(duration);
  }

  // The low byte of a key is the device ID; the 0x100 mode bit is dropped.
  const Device& deviceOf(std::uint16_t key) const { return *getDevice(static_cast<std::uint8_t>(key & 0xFF)); }

  /// The kernels of a device by ascending total launch time, equal totals
  /// by displayed name.
  std::vector<std::pair<const Kernel*, const KernelStatistics*>> sortedKernels(const DeviceStatistics& device) const {
    std::vector<std::pair<const Kernel*, const KernelStatistics*>> kernels;
    for (const auto& [id, statistics] : device.kernels) kernels.emplace_back(getKernel(id), &statistics);
    // Ascending order puts the largest total last, and the name tie-break keeps kernels with equal
    // totals in a repeatable order.
    std::stable_sort(kernels.begin(), kernels.end(), [this](const auto& a, const auto& b) {
      if (a.second->launches.time.total != b.second->launches.time.total)
        return a.second->launches.time.total < b.second->launches.time.total;
      return displaySymbolName(demangle, a.first->name) < displaySymbolName(demangle, b.first->name);
    });
    return kernels;
  }

  // Three passes: per kernel and launch parameters when asked, then per kernel, then per device
  // totals. The devices map is ordered by key, so CU-mode entries come before WGP-mode ones.
  void printKernels(std::uint64_t duration) const {
    if (sections.perParam) {
      for (const auto& [key, device] : devices)
        for (const auto& [kernel, statistics] : sortedKernels(device))
          for (const auto& [parameters, launches] : statistics->perParameters) {
            MarkupPrinter::print("\033(h)Parameters/kernel on device\033[m \033(v)%s\033[m: %s \033(v)%s\033[m:\n",
                                 deviceLabel(key).c_str(), formatLaunchParameters(parameters, si).c_str(),
                                 displaySymbolName(demangle, kernel->name).c_str());
            launches.print(si, key, deviceOf(key), duration);
          }
    }
    for (const auto& [key, device] : devices)
      for (const auto& [kernel, statistics] : sortedKernels(device)) {
        MarkupPrinter::print(
            "\033(h)Kernel on device\033[m \033(v)%s\033[m: \033(v)%s\033[m:\n    \033(h1)Kernel information\033[m:\n"
            "        \033(f)VGPRs\033[m: \033(v)%u\033[m per thread\n        \033(f)SGPRs\033[m: \033(v)%u\033[m per "
            "warp\n        \033(f)Shared memory size\033[m: %sB per block\n        \033(f)Local memory size\033[m: "
            "%sB per thread\n",
            deviceLabel(key).c_str(), displaySymbolName(demangle, kernel->name).c_str(), kernel->vgprs, kernel->sgprs,
            formatQuantity(si, kernel->groupSegmentSize, 0, true).c_str(),
            formatQuantity(si, kernel->privateSegmentSize, 0, true).c_str());
        statistics->launches.print(si, key, deviceOf(key), duration);
      }
    for (const auto& [key, device] : devices) {
      const Device& record = deviceOf(key);
      std::uint32_t w = record.cusPerWgp;
      // A device record without compute units per WGP has one per
      // multiprocessor.
      std::uint32_t multiprocessors = record.computeUnits / std::max<std::uint32_t>(w, 1);
      // Per-CU figures are scaled by the compute units per WGP: a device with 60 compute units and
      // 2 per WGP shows 30 multiprocessors, each with twice one CU's waves, SIMDs and shared
      // memory.
      MarkupPrinter::print(
          "\033(h)Device\033[m \033(v)%s\033[m \033(h)kernels\033[m:\n    \033(h1)Device information\033[m:\n"
          "        \033(f)Shared memory size\033[m: %sB\n        \033(f)Maximum waves per multiprocessor\033[m: "
          "\033(v)%u\033[m\n        \033(f)SIMDs per multiprocessor\033[m: \033(v)%u\033[m\n        \033(f)VGPRs per "
          "SIMD\033[m: \033(v)%u\033[m\n        \033(f)SGPRs per SIMD\033[m: \033(v)%u\033[m\n        \033(f)Compute "
          "units per multiprocessor\033[m: \033(v)%u\033[m\n        \033(f)Multiprocessors\033[m: \033(v)%u\033[m\n"
          "        \033(f)Warp size\033[m: \033(v)%u\033[m\n",
          deviceLabel(key).c_str(), formatQuantity(si, std::uint64_t(record.groupSegmentSize) * w, 0, true).c_str(),
          record.maxWavesPerCu * w, record.simdsPerCu * w, record.vgprsPerSimd, record.sgprsPerSimd, w,
          multiprocessors, record.waveSize);
      device.launches.print(si, key, record, duration);
    }
  }

  void printMemOpHeader(std::uint16_t key, std::size_t kind, const std::string& keyText) const {
    MarkupPrinter::print("\033(h)Device\033[m \033(v)%s\033[m \033(h)%s\033[m: %s\n", deviceLabel(key).c_str(),
                         kind == 0 ? "copy" : "fill", keyText.c_str());
  }

  // Three passes, finest first: per parameters and size, per parameters, then device totals.
  // Within a device, copies print before fills, and a kind with no operations in an entry is
  // skipped. The per-parameter maps are filled only when their sections are set, so otherwise
  // their passes print nothing.
  void printMemory(std::uint64_t duration) const {
    for (const auto& [key, device] : devices)
      for (std::size_t kind : {0, 1})
        for (const auto& [parameters, statistics] : device.perSize)
          if (!statistics[kind].empty()) {
            printMemOpHeader(key, kind, describeMemOpSizeParameters(parameters, si));
            statistics[kind].print(si, duration);
          }
    for (const auto& [key, device] : devices)
      for (std::size_t kind : {0, 1})
        for (const auto& [parameters, statistics] : device.perParameters)
          if (!statistics[kind].empty()) {
            printMemOpHeader(key, kind, describeMemOpParameters(parameters));
            statistics[kind].print(si, duration);
          }
    for (const auto& [key, device] : devices)
      for (std::size_t kind : {0, 1})
        if (!device.memOps[kind].empty()) {
          MarkupPrinter::print("\033(h)Device\033[m \033(v)%s\033[m \033(h)%s\033[m:\n", deviceLabel(key).c_str(),
                               kind == 0 ? "copy" : "fill");
          device.memOps[kind].print(si, duration);
        }
  }

  // APIs print by ascending total time, with ties ordered by name, followed by the totals over all
  // calls.
  void printApis(std::uint64_t duration) const {
    std::vector<std::pair<const Api*, const ApiStatistics*>> sorted;
    for (const auto& [id, statistics] : apis) sorted.emplace_back(getApi(id), &statistics);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      if (a.second->time.total != b.second->time.total) return a.second->time.total < b.second->time.total;
      return a.first->name < b.first->name;
    });
    for (const auto& [api, statistics] : sorted) {
      MarkupPrinter::print("\033(h)API calls to\033[m \033(v)%s\033[m\n", api->name.c_str());
      statistics->print(si, duration);
    }
    MarkupPrinter::print("\033(h)API calls\033[m\n");
    apiTotals.print(si, duration);
  }

  bool demangle;
  bool si;
  const KernelFilter& filter;
  Sections sections;
  // Keyed by device ID, with 0x100 added for WGP-mode launches and for all memory operations.
  std::map<std::uint16_t, DeviceStatistics> devices;
  ApiStatistics apiTotals;
  // Keyed by API ID; printApis looks up each Api record by that ID.
  std::map<std::uint16_t, ApiStatistics> apis;
};

// Any value other than a string list reads as an empty list.
std::vector<std::string> stringList(const Arguments& arguments, const char* name) {
  const docopt::value& value = arguments.at(name);
  return value.isStringList() ? value.asStringList() : std::vector<std::string>{};
}

// The "summary" command, registered by constructing its static instance.
class Summary final : public Subprogram {
public:
  Summary() : Subprogram("summary") {}

  void run(const Arguments& arguments, const Arguments&) override {
    auto flag = [&](const char* name) { return arguments.at(name).asBool(); };
    bool demangle = flag("--demangle");
    // Patterns are checked before the profile is opened or read.
    KernelFilter filter;
    // The demangle choice is made once and serves both for matching names and for printing them.
    filter.build(stringList(arguments, "--include"), stringList(arguments, "--exclude"), demangle);
    Sections sections{};
    sections.perApiCall = flag("--per-api-call");
    // Each per-item flag turns on its parent section, so -c alone still prints the API totals.
    sections.api = flag("--api") || sections.perApiCall;
    sections.perMemoryParam = flag("--per-memory-param");
    sections.perMemorySize = flag("--per-memory-size");
    sections.perMemoryOp = flag("--per-memory-op");
    sections.memory = flag("--memory") || sections.perMemoryParam || sections.perMemorySize || sections.perMemoryOp;
    sections.perParam = flag("--per-param");
    sections.perLaunch = flag("--per-launch");
    // Kernels stay on unless -m or -a is given without -k, -p or -l. Only those two flags are
    // checked, so -q alone prints both the per-parameter memory report and the kernel report,
    // while -a alone prints only the APIs.
    sections.kernels = flag("--kernels") || sections.perParam || sections.perLaunch ||
                       !(flag("--memory") || flag("--api"));

    std::string path = arguments.at("<profile>").asString();
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error(openFailure(path));
    // The reader keeps a reference to filter, which lives until read returns.
    SummaryReader reader(file, demangle, flag("--si"), filter, sections);
    // Printing happens during read: per-item blocks as their records arrive, and the report at the
    // end record.
    reader.read();
  }

  // docopt maps each grouped short option in the first usage line to the long name that run looks
  // up.
  const char* usage() const override {
    return "Usage:\n"
           "    summary [-acChHklmpqst] [-E <exclude>...] [-I <include>...] <profile>\n"
           "\n"
           "Options:\n"
           "    <profile>                     The profile to dump.\n"
           "    -a, --api                     Print statistics for API calls.\n"
           "    -c, --per-api-call            Print statistics for each API call.\n"
           "    -C, --demangle                Demangle symbol names.\n"
           "    -E, --exclude=<exclude>...    Exclude kernels matching these regular expressions.\n"
           "    -h, --help                    Show this help message.\n"
           "    -I, --include=<include>...    Only include kernels matching these regular expressions.\n"
           "    -H, --si                      Use human-readable SI suffixes instead of raw numbers.\n"
           "    -k, --kernels                 Print statistics for kernel launches (on by default unless only "
           "non-kernel information\n"
           "                                  is selected).\n"
           "    -l, --per-launch              Print statistics for each launch.\n"
           "    -m, --memory                  Print statistics about memory operations. This is split by operation "
           "type.\n"
           "    -p, --per-param               Print statistics for each kernel/launch-parameter pair.\n"
           "    -q, --per-memory-param        Print statistics about memory operations for each set of parameters. "
           "This is split by\n"
           "                                  operation type, targets, and dimensionality.\n"
           "    -s, --per-memory-size         Print statistics about memory operations for each size. This is split "
           "by operation\n"
           "                                  type, targets, size, and dimensionality.\n"
           "    -t, --per-memory-op           Print statistics about each memory operation.\n";
  }
};

// Static instance whose construction registers "summary" before main runs.
Summary summary;

} // namespace
} // namespace quorvane::profiler

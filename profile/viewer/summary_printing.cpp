// The statistics records printed as indented blocks of labelled lines; the
// headings above them are the summary command's.
#include <cstdio>
#include <functional>

#include "markup_printer.h"
#include "summary_statistics.h"
#include "summary_texts.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

using Formatter = std::function<std::string(std::uint64_t)>;

// Prints one labelled line when every value was the same, otherwise a heading with Minimum and
// Maximum sub-lines. Callers whose pair may be empty check empty() first, as printOccupancy does.
void printMinMax(const char* name, std::uint64_t min, std::uint64_t max, const Formatter& format) {
  if (min == max)
    MarkupPrinter::print("    \033(f)%s\033[m: %s\n", name, format(max).c_str());
  else
    MarkupPrinter::print("    \033(f)%s\033[m:\n        \033(f1)Minimum\033[m: %s\n        \033(f1)Maximum\033[m: %s\n",
                         name, format(min).c_str(), format(max).c_str());
}

// Lets a MinMax of any width print through the 64-bit printMinMax; the values widen on the call.
template <typename T>
void printPair(const char* name, const MinMax<T>& pair, const Formatter& format) {
  printMinMax(name, pair.min, pair.max, format);
}

// Picks one of three layouts. A total equal to the minimum means one record, or all values zero,
// so one value prints. Equal min and max with a larger total prints only Average and Total.
// Otherwise all four print. count must be non-zero, since the average divides by it. Example:
// times 3, 5 and 10 give minimum 3, maximum 10, average 18/3 = 6 and total 18.
void printMinMaxAverageTotal(const char* name, std::uint64_t count, const Formatter& format,
                             const MinMaxTotal<std::uint64_t>& values) {
  if (values.total == values.min)
    MarkupPrinter::print("    \033(f)%s\033[m: %s\n", name, format(values.total).c_str());
  else if (values.min == values.max)
    MarkupPrinter::print("    \033(f)%s\033[m:\n        \033(f1)Average\033[m: %s\n        \033(f1)Total\033[m: %s\n",
                         name, format(values.total / count).c_str(), format(values.total).c_str());
  else
    MarkupPrinter::print("    \033(f)%s\033[m:\n        \033(f1)Minimum\033[m: %s\n        \033(f1)Maximum\033[m: %s\n"
                         "        \033(f1)Average\033[m: %s\n        \033(f1)Total\033[m: %s\n",
                         name, format(values.min).c_str(), format(values.max).c_str(),
                         format(values.total / count).c_str(), format(values.total).c_str());
}

// Captures both arguments by value because the returned formatter runs after this function
// returns; each time is shown with its share of the whole profile's duration.
Formatter timeFormatter(bool si, std::uint64_t profileDuration) {
  return [=](std::uint64_t value) {
    ShareReference profile{profileDuration, ""};
    return formatQuantityWithShares(si, "s", value, &profile, 1, -9, false);
  };
}


} // namespace

// A single call skips the count line, and zero calls return before the time block, whose average
// would divide by zero.
void ApiStatistics::print(bool si, std::uint64_t profileDuration) const {
  if (count != 1) MarkupPrinter::print("    \033(f)Number of calls\033[m: %s\n", formatQuantity(si, count, 0, false).c_str());
  if (count == 0) return;
  printMinMaxAverageTotal("Time", count, timeFormatter(si, profileDuration), time);
}

void LaunchStatistics::print(bool si, std::uint16_t deviceKey, const ProfileReader::Device& device,
                             std::uint64_t profileDuration) const {
  // Bit 0x100 of the key is passed as the WGP-mode switch, so the per-multiprocessor figures below
  // follow the shape it selects.
  MultiprocessorShape mp = multiprocessorShape(device, deviceKey & 0x100);
  // Threads one multiprocessor can hold: wave size times waves per multiprocessor, e.g. 64 × 32 =
  // 2048. The per-multiprocessor limits below are shown as a share of it.
  std::uint64_t perMP = std::uint64_t(device.waveSize) * mp.wavesPerMP;
  if (count != 1)
    MarkupPrinter::print("    \033(f)Number of launches\033[m: %s\n", formatQuantity(si, count, 0, false).c_str());
  if (count == 0) return;
  printMinMaxAverageTotal("Time", count, timeFormatter(si, profileDuration), time);

  auto perMultiprocessor = [perMP](std::uint64_t v) {
    ShareReference share{perMP, "per multiprocessor"};
    return formatQuantityWithShares(false, "threads", v, &share, 1, 0, false);
  };
  // A launch whose occupancy could not be modelled (no wave size, an empty
  // block) leaves its pairs empty; they print nothing.
  auto printOccupancy = [](const char* name, const auto& pair, const Formatter& format) {
    if (!pair.empty()) printPair(name, pair, format);
  };
  // Shares the resident-thread count against two device-wide figures: wave size × compute units ×
  // max waves per CU as "resident", and the same product with SIMDs per CU as "per instruction
  // type".
  printOccupancy("Maximum resident threads", occupancy.residentThreads, [&](std::uint64_t v) {
    std::uint64_t wavesOnDevice = std::uint64_t(device.waveSize) * device.computeUnits;
    ShareReference shares[] = {{wavesOnDevice * device.maxWavesPerCu, "resident"},
                               {wavesOnDevice * device.simdsPerCu, "per instruction type"}};
    return formatQuantityWithShares(false, "threads", v, shares, 2, 0, false);
  });
  // With no flag set, "none" follows the heading on the same line; otherwise the loop below adds
  // one sub-line per set flag.
  MarkupPrinter::print("    \033(f)Occupancy limiting factors\033[m:%s\n",
                       occupancy.limitingFlags == 0 ? " \033(f)none\033[m" : "");
  // The texts follow the bit order of OccupancyLimit, so bit i of limitingFlags selects
  // flagTexts[i]; a new flag needs both a text here and a larger loop bound.
  static const char* const flagTexts[] = {"VGPR usage.",
                                          "SGPR usage.",
                                          "Shared memory usage.",
                                          "Block size is not a multiple of warp size.",
                                          "Warps per block is not a multiple of maxumum warps per multiprocessor.",
                                          "Grid does not fill the device."};
  for (unsigned bit = 0; bit < 6; ++bit)
    if (occupancy.limitingFlags & (1u << bit)) MarkupPrinter::print("        \033(v)%s\033[m\n", flagTexts[bit]);
  // Block size is shown as a share of the device's largest work-group size.
  printPair("Block size", blockSize, [&](std::uint64_t v) {
    ShareReference share{device.maxWorkgroupSize, "per block"};
    return formatQuantityWithShares(false, "threads", v, &share, 1, 0, false);
  });
  // Grid sizes print as plain numbers, with no share or SI scaling.
  printPair("Grid size", gridSize,
            [](std::uint64_t v) { return formatString("\033(v)%llu\033[m", static_cast<unsigned long long>(v)); });
  // Shared memory is shown in bytes against one multiprocessor's local data share, taken from the
  // shape chosen above.
  printPair("Shared memory", sharedMemory, [&](std::uint64_t v) {
    ShareReference share{mp.ldsPerMP, "per multiprocessor"};
    return formatQuantityWithShares(si, "B", v, &share, 1, 0, true);
  });
  printOccupancy("Maximum threads per multiprocessor", occupancy.threadsPerMultiprocessor, perMultiprocessor);
  printOccupancy("Full multiprocessors", occupancy.fullMultiprocessors, [&](std::uint64_t v) {
    ShareReference share{mp.multiprocessors, "on the device"};
    return formatQuantityWithShares(false, "multiprocessors", v, &share, 1, 0, false);
  });
  printOccupancy("Limit from VGPR usage", occupancy.vgprLimit, perMultiprocessor);
  printOccupancy("Limit from SGPR usage", occupancy.sgprLimit, perMultiprocessor);
  printOccupancy("Limit from shared memory usage", occupancy.sharedMemoryLimit, perMultiprocessor);
  printOccupancy("Limit from warps per block and warps per multiprocessor", occupancy.waveLimit, perMultiprocessor);
  // Ends each launch block with a blank line, written with printf rather than through the markup
  // printer.
  std::printf("\n");
}

void MemOpStatistics::print(bool si, std::uint64_t profileDuration) const {
  // An empty record prints only a zero count, because the lines below compare with count and
  // divide by it.
  if (count == 0) {
    MarkupPrinter::print("    \033(f)Number of operations\033[m: \033(v)0\033[m\n");
    return;
  }
  // When every operation is a copy, the reference passed is 0 instead of count; fills below follow
  // the same rule.
  if (copies != 0)
    MarkupPrinter::print("    \033(f)Number of copies\033[m: %s\n", countShare(si, copies, copies == count ? 0 : count).c_str());
  if (fills != 0)
    MarkupPrinter::print("    \033(f)Number of fills\033[m: %s\n", countShare(si, fills, fills == count ? 0 : count).c_str());
  // Host and device involvement counts print only when some but not all operations involved that
  // side; the matching time block below prints whenever any did.
  if (hostInvolved != 0 && hostInvolved != count)
    MarkupPrinter::print("    \033(f)Number of host involved operations\033[m: %s\n",
                         countShare(si, hostInvolved, count).c_str());
  if (deviceInvolved != 0 && deviceInvolved != count)
    MarkupPrinter::print("    \033(f)Number of device involved operations\033[m: %s\n",
                         countShare(si, deviceInvolved, count).c_str());

  Formatter time = timeFormatter(si, profileDuration);
  printMinMaxAverageTotal("Time", count, time, this->time);
  // Host and device times average over the operations that involved each side, not over count, so
  // operations on the other side do not lower the average.
  if (hostInvolved != 0) printMinMaxAverageTotal("Host time", hostInvolved, time, hostTime);
  if (deviceInvolved != 0) printMinMaxAverageTotal("Device time", deviceInvolved, time, deviceTime);
  printMinMaxAverageTotal("Size", count, [si](std::uint64_t v) { return formatQuantity(si, v, 0, true) + "B"; }, size);

  // Operations that took no measurable time have no rate: when none took
  // any there is no rate to show, and no average to divide out.
  std::uint64_t averageRate = 0;
  // The average rate is total size over total time, not the mean of per-operation rates. For
  // example, 1000 B in 1000 ns and 3000 B in 1000 ns give 4000·10⁹/2000 = 2·10⁹ B/s, while the
  // pair holds 10⁹ and 3·10⁹.
  if (rate.empty() || !memOpRate(size.total, this->time.total, averageRate)) {
    MarkupPrinter::print("    \033(f)Rate\033[m: \033(v)unknown\033[m (no time measured)\n");
  } else {
    printPair("Rate", rate, [si](std::uint64_t v) { return formatQuantity(si, v, 0, true) + "B/s"; });
    // The average prints as an extra sub-line after printPair's output, even when a single rate
    // printed as one line.
    MarkupPrinter::print("        \033(f1)Average\033[m: %sB/s\n", formatQuantity(si, averageRate, 0, true).c_str());
  }

  printMemOpLocations(*this, si);
  // The pinned count is shared against copies, not against all operations.
  if (viaPinned != 0)
    MarkupPrinter::print("    \033(f)Number via pinned intermediate\033[m: %s\n",
                         countShare(si, viaPinned, copies, "copies").c_str());
  printMemOpShapes(*this, si);
}

} // namespace quorvane::profiler

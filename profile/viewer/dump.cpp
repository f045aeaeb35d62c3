// The dump command: every record of a profile, in the order the reader
// delivers them, one block of labelled lines per record.
#include <fstream>

#include <quorvane/profile_reader.h>

#include "markup_printer.h"
#include "subprogram.h"
#include "text_format.h"

namespace quorvane::profiler {
namespace {

using Profile::v0::ProfileReader;

// Names for MemOp::implementation, indexed directly by its value; process(MemOp) rejects any value
// above 3 before indexing, so the four entries cover every value that gets this far.
const char* const implementationNames[] = {"host", "DMA", "HSA", "kernel"};

// One side of a memory operation as marked-up text: a device side shows its ID, a host side shows
// only "host", with the pinned intermediate noted when viaPinned is set. On a device side
// viaPinned is ignored, so index 2 with isDevice gives "device ID 2" either way.
std::string describeMemOpEndpoint(std::uint8_t index, bool isDevice, bool viaPinned) {
  if (isDevice) return "device ID \033(v)" + std::to_string(index) + "\033[m";
  if (viaPinned) return "\033(v)host\033[m via [\033(v)pinned\033[m intermediate]";
  return "\033(v)host\033[m";
}

// The dump's record handler: each process overload receives one record type from ProfileReader and
// prints it at once, keeping no state beyond the two display options.
class Reader final : public ProfileReader {
public:
  // demangle affects only the Kernel record's name; si is handed to every formatQuantity call.
  Reader(std::istream& stream, bool demangle, bool si) : ProfileReader(stream), demangle(demangle), si(si) {}

private:
  // Every record's block starts here with the title, the recording thread and the timestamp. The
  // raw count is in nanoseconds, hence the -9 exponent with the "s" unit written after it.
  void heading(const char* title, const RecordBase& record) {
    MarkupPrinter::print("\033(h)%s\033[m:\n    \033(f)Thread\033[m: \033(v)%lu\033[m\n    \033(f)Timestamp\033[m: %ss\n",
                         title, record.thread, formatQuantity(si, record.timestamp, -9, false).c_str());
  }
  // The same nanosecond-to-seconds formatting as the heading's timestamp, used for the length of a
  // range.
  std::string duration(std::uint64_t nanoseconds) const { return formatQuantity(si, nanoseconds, -9, false); }

  // The record with no fields of its own closes the profile, so only its heading is printed.
  void process(const RecordBase& end) override { heading("Profile end", end); }

  // An Api record binds an ID to a name; ApiCall records refer to it by apiId.
  void process(const Api& api) override {
    heading("API", api);
    MarkupPrinter::print("    \033(f)ID\033[m: \033(v)%u\n    \033(f)Name\033[m: \033(v)%s\033[m\n", api.id,
                         api.name.c_str());
  }

  // The record timestamp is the call's end, so the range runs from start to timestamp. call.api is
  // the Api record behind apiId, and its name is printed next to the ID.
  void process(const ApiCall& call) override {
    heading("API call", call);
    MarkupPrinter::print("    \033(f)Timestamp range\033[m: \033(v)%lu\033[m ns - \033(v)%lu\033[m ns: %ss\n"
                         "    \033(f)API ID\033[m: \033(v)%u\n    \033(f)API name\033[m: \033(v)%s\n",
                         call.start, call.timestamp, duration(call.timestamp - call.start).c_str(), call.apiId,
                         call.api->name.c_str());
  }

  // pciLocation packs bus, device and function as bits 8 to 15, 3 to 7 and 0 to 2: 0x0A13 with
  // domain 0 prints as 0000:0a:02.3. Clock fields are in MHz, so exponent 6 shows them in Hz; the
  // group segment size is in bytes.
  void process(const Device& device) override {
    heading("Device", device);
    MarkupPrinter::print(
        "    \033(f)ID\033[m: \033(v)%u\n    \033(f)Node ID\033[m: \033(v)%u\033[m\n    \033(f)Name\033[m: "
        "\033(v)%s\033[m\n    \033(f)Vendor\033[m: \033(v)%s\033[m\n    \033(f)ISA\033[m: \033(v)%s\033[m\n"
        "    \033(f)PCI address\033[m: \033(v)%04x:%02x:%02x.%x\033[m\n    \033(f)ELF ISA ID\033[m: "
        "\033(v)%02x\033[m\n    \033(f)Wave size\033[m: \033(v)%u\033[m threads\n    \033(f)SIMDs per compute "
        "unit\033[m: \033(v)%u\033[m\n    \033(f)CUs\033[m: \033(v)%u\033[m\n    \033(f)CUs per WGP\033[m: "
        "\033(v)%u\033[m\n    \033(f)Maximum waves per CU\033[m: \033(v)%u\033[m\n    \033(f)Maximum workgroup "
        "size\033[m: \033(v)%u\033[m threads\n    \033(f)VGPRs per SIMD\033[m: \033(v)%u\033[m\n    \033(f)SGPRs "
        "per SIMD\033[m: \033(v)%u\033[m\n    \033(f)Group segment size\033[m: %sB\n    \033(f)Maximum clock "
        "frequency\033[m: %sHz\n    \033(f)Maximum memory clock frequency\033[m: %sHz\n",
        device.id, device.nodeId, device.name.c_str(), device.vendor.c_str(), device.isa.c_str(), device.pciDomain,
        device.pciLocation >> 8 & 0xFF, device.pciLocation >> 3 & 0x1F, device.pciLocation & 7, device.elfIsaId,
        device.waveSize, device.simdsPerCu, device.computeUnits, device.cusPerWgp, device.maxWavesPerCu,
        device.maxWorkgroupSize, device.vgprsPerSimd, device.sgprsPerSimd,
        formatQuantity(si, device.groupSegmentSize, 0, true).c_str(),
        formatQuantity(si, device.maxClockMhz, 6, false).c_str(),
        formatQuantity(si, device.maxMemoryClockMhz, 6, false).c_str());
  }

  // The only record whose name follows --demangle. Both segment sizes are bytes, and wgpMode picks
  // between the labels WGP and CU.
  void process(const Kernel& kernel) override {
    heading("Kernel", kernel);
    MarkupPrinter::print(
        "    \033(f)ID\033[m: \033(v)%u\033[m\n    \033(f)Device ID\033[m: \033(v)%u\033[m\n    \033(f)Name\033[m: "
        "\033(v)%s\033[m\n    \033(f)Private segment size\033[m: %sB\n    \033(f)Group segment size\033[m: %sB\n"
        "    \033(f)SGPRs\033[m: \033(v)%u\033[m\n    \033(f)VGPRs\033[m: \033(v)%u\033[m\n    \033(f)Mode\033[m: "
        "\033(v)%s\033[m\n",
        kernel.id, kernel.deviceId, displaySymbolName(demangle, kernel.name).c_str(),
        formatQuantity(si, kernel.privateSegmentSize, 0, true).c_str(),
        formatQuantity(si, kernel.groupSegmentSize, 0, true).c_str(), kernel.sgprs, kernel.vgprs,
        kernel.wgpMode ? "WGP" : "CU");
  }

  // Block sizes are in threads and grid sizes in workgroups, three dimensions each; the dynamic
  // group segment size is in bytes.
  void process(const KernelLaunchStart& start) override {
    heading("Kernel launch start", start);
    // The launch keeps the name as recorded, whatever --demangle says.
    MarkupPrinter::print(
        "    \033(f)ID\033[m: \033(f)%lu\033[m\n    \033(f)Kernel ID\033[m: \033(f)%u\033[m\n    \033(f)Kernel "
        "name\033[m: \033(f)%s\033[m\n    \033(f)Stream ID\033[m: \033(f)%lu\033[m\n    \033(f)Workgroup "
        "size\033[m: { \033(v)%u\033[m, \033(v)%u\033[m, \033(v)%u\033[m } threads\n    \033(f)Grid size\033[m: "
        "{ \033(v)%u\033[m, \033(v)%u\033[m, \033(v)%u\033[m } workgroups\n    \033(f)Dynamic group segment "
        "size\033[m: %sB\n",
        start.launchId, start.kernelId, start.kernel->name.c_str(), start.streamId, start.blockX, start.blockY,
        start.blockZ, start.gridX, start.gridY, start.gridZ,
        formatQuantity(si, start.dynamicSharedMemory, 0, true).c_str());
  }

  // The end record carries both ends of the launch, so the duration is end minus start, printed
  // beside the raw nanosecond values; launchId ties it to the matching start block.
  void process(const KernelLaunchEnd& end) override {
    heading("Kernel launch end", end);
    MarkupPrinter::print("    \033(f)Timestamp range\033[m: \033(v)%lu\033[m ns - \033(v)%lu\033[m ns: %ss\033[m\n"
                         "    \033(f)ID\033[m: \033(f)%lu\033[m\n",
                         end.start, end.end, duration(end.end - end.start).c_str(), end.launchId);
  }

  // Fields are checked before any output, so an invalid record stops the dump without a partial
  // block: kind must be 0 (copy) or 1 (fill), and implementation must index implementationNames.
  void process(const MemOp& op) override {
    if (op.kind > 1 || op.implementation > 3) throw std::runtime_error("Invalid memory operation type.");
    heading(op.kind == 0 ? "Memory copy" : "Memory fill", op);
    // A zero start marks a range that was not recorded, so the host range appears only when
    // hostStart is set; its end is the record timestamp.
    if (op.hostStart != 0)
      MarkupPrinter::print("    \033(f)Host timestamp range\033[m: \033(v)%lu\033[m ns - \033(v)%lu\033[m ns: %ss\033[m\n",
                           op.hostStart, op.timestamp, duration(op.timestamp - op.hostStart).c_str());
    // The device range follows the same rule, with its own end field instead of the record
    // timestamp.
    if (op.deviceStart != 0)
      MarkupPrinter::print(
          "    \033(f)Device timestamp range\033[m: \033(v)%lu\033[m ns - \033(v)%lu\033[m ns: %ss\033[m\n",
          op.deviceStart, op.deviceEnd, duration(op.deviceEnd - op.deviceStart).c_str());
    MarkupPrinter::print("    \033(f)Device ID\033[m: \033(v)%u\n", op.deviceId);
    // For a copy the pinned flag is shown on both sides, since one flag covers the whole
    // operation.
    bool viaPinned = op.flags & MemOp::viaPinned;
    if (op.kind == 0) {
      // The destination stands before "to", the source after it.
      MarkupPrinter::print(
          "    \033(f)Targets\033[m: \033(v)%s\033[m to \033(v)%s\033[m\n",
          describeMemOpEndpoint(op.destinationId, op.flags & MemOp::destinationIsDevice, viaPinned).c_str(),
          describeMemOpEndpoint(op.sourceId, op.flags & MemOp::sourceIsDevice, viaPinned).c_str());
    } else {
      // A fill has no source, so sourceId is printed as the width of the fill value, and the
      // destination never shows the pinned intermediate.
      MarkupPrinter::print("    \033(f)Target\033[m: \033(v)%s\033[m\n    \033(f)Width\033[m: \033(v)%u\033[m\n",
                           describeMemOpEndpoint(op.destinationId, op.flags & MemOp::destinationIsDevice, false).c_str(),
                           op.sourceId);
    }
    // The bits of flags selected by dimensionMask give the operation's dimensionality, printed
    // after the size with a "D" suffix.
    MarkupPrinter::print("    \033(f)Size\033[m: \033(v)%sB \033(v)%uD\033[m\n    \033(f)Stream ID\033[m: "
                         "\033(f)%lu\033[m\n    \033(f)Implementation\033[m: \033(v)%s\033[m\n",
                         formatQuantity(si, op.size, 0, true).c_str(), op.flags & MemOp::dimensionMask, op.streamId,
                         implementationNames[op.implementation]);
  }

  bool demangle;
  bool si;
};

// The "dump" command; constructing its single static instance registers it with Subprogram.
class Dump final : public Subprogram {
public:
  Dump() : Subprogram("dump") {}

  // Global arguments are unused; the profile path and both options come from the command's own
  // arguments.
  void run(const Arguments& arguments, const Arguments&) override {
    std::ifstream file(arguments.at("<profile>").asString(), std::ios::binary);
    // A file that cannot be opened raises the runtime_error built by openFailure before any record
    // is read.
    if (!file) throw std::runtime_error(openFailure(arguments.at("<profile>").asString()));
    Reader reader(file, arguments.at("--demangle").asBool(), arguments.at("--si").asBool());
    // Reads the whole profile. Each record goes to one of Reader's process overloads, which print
    // immediately, so nothing is collected in memory.
    reader.read();
  }

  // docopt parses the command's arguments against this text, so the option names here must match
  // the keys run looks up.
  const char* usage() const override {
    return "Usage:\n"
           "    dump [-ChH] <profile>\n"
           "\n"
           "Options:\n"
           "    <profile>         The profile to dump.\n"
           "    -C, --demangle    Demangle symbol names.\n"
           "    -h, --help        Show this help message.\n"
           "    -H, --si          Use human-readable SI suffixes instead of raw numbers.\n";
  }
};

// Static object whose constructor registers the command before main runs.
Dump dump;

} // namespace
} // namespace quorvane::profiler

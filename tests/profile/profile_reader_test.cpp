// The profile reader over profiles built by the runtime's record encoder and
// compressor: what each record delivers, every error text, and files cut,
// corrupted or claiming sizes no record has.
#include <quorvane/profile_reader.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "profile_builder.h"

namespace quorvane::testing {
namespace {

using Reader = Profile::v0::ProfileReader;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// Logs each record it is handed, one line per record.
class LoggingReader : public Reader {
public:
  // Takes the stream positioned where the profile starts; the remaining tests construct it inside
  // a try, as a header the reader refuses throws from here.
  explicit LoggingReader(std::istream& stream) : Reader(stream) {}
  // One line per delivered record, in delivery order; the tests compare it with ElementsAre, so
  // the text format of each line is part of every expectation.
  std::vector<std::string> log;
  // Whole copies of each memory operation, so a test can inspect its device links after read()
  // returns.
  std::vector<MemOp> memOps;
  using Reader::readProfileData;

protected:
  // The End record arrives as a bare RecordBase, so only its timestamp is logged; the launch-end
  // line below also begins with "End ", so tests tell the two apart by what follows.
  void process(const RecordBase& end) override { log.push_back("End " + std::to_string(end.timestamp)); }
  void process(const Api& api) override { log.push_back("Api " + std::to_string(api.id) + " " + api.name); }
  void process(const ApiCall& call) override {
    // The call's end is its record timestamp, so apiCall(0, 100, 250) logs "100-250".
    log.push_back("ApiCall " + call.api->name + " " + std::to_string(call.start) + "-" +
                  std::to_string(call.timestamp) + " thread " + std::to_string(call.thread));
  }
  void process(const Device& device) override {
    log.push_back("Device " + std::to_string(device.id) + " " + device.name + " " + device.vendor + " " +
                  device.isa + " wave " + std::to_string(device.waveSize));
  }
  void process(const Kernel& kernel) override {
    log.push_back("Kernel " + std::to_string(kernel.id) + " " + kernel.name + " on " + kernel.device->name);
  }
  void process(const KernelLaunchStart& start) override {
    log.push_back("Start " + std::to_string(start.launchId) + " " + start.kernel->name + " block " +
                  std::to_string(start.blockX) + " grid " + std::to_string(start.gridX));
  }
  void process(const KernelLaunchEnd& end) override {
    // The launch is dereferenced to reach the start record it closes and, through it, the kernel;
    // the duration is end minus start, e.g. 1500 - 1000 logs "500ns".
    log.push_back("End " + std::to_string(end.launchId) + " " + (*end.launch)->kernel->name + " " +
                  std::to_string(end.end - end.start) + "ns");
  }
  void process(const MemOp& op) override {
    memOps.push_back(op);
    // Kind 0 logs as a copy and any other kind as a fill; the MemOpOfUnknownKind case shows kind 2
    // is refused before delivery.
    log.push_back(std::string(op.kind ? "Fill " : "Copy ") + std::to_string(op.size));
  }
};

struct ReadResult {
  std::vector<std::string> log;
  std::string error;
};

// Runs one full read and turns any exception into its what() text, keeping the records delivered
// before the failure.
ReadResult readAll(const std::string& bytes) {
  std::istringstream stream(bytes);
  ReadResult result;
  try {
    // Built inside the outer try so that a refused profile header is also caught and reported as
    // an error.
    LoggingReader reader(stream);
    try {
      reader.read();
    } catch (...) {
      // The log is copied before rethrowing because the reader is destroyed when control leaves
      // this scope.
      result.log = reader.log;
      throw;
    }
    result.log = reader.log;
  } catch (const std::exception& error) {
    result.error = error.what();
  }
  return result;
}

TEST(ProfileReader, ProfileHoldingOnlyEndDeliversOnlyEnd) {
  EXPECT_THAT(readAll(ProfileBuilder().end(500).bytes()).log, ElementsAre("End 500"));
}

TEST(ProfileReader, DeliversEveryRecordTypeLinkedToWhatItReferences) {
  // Covers each record type once, plus a zero-length call on the default thread; the two memory
  // operations carry the device-destination flag so they resolve to device 0.
  std::string bytes = ProfileBuilder()
                          .api(0, "cuInit")
                          .apiCall(0, 100, 250, 3)
                          .apiCall(0, 300, 300)
                          .device(0)
                          .kernel(0, 0, "_Z3addPf")
                          .launch(0, 0, 1000, 1500, 128, 40)
                          .memOp(ProfileBuilder::copy(1 | Records::MemOp::destinationIsDevice, 4096, 10, 20, 30), 40)
                          .memOp(ProfileBuilder::fill(2 | Records::MemOp::destinationIsDevice, 4, 64, 50, 60), 70)
                          .end(900)
                          .bytes();
  ReadResult result = readAll(bytes);
  EXPECT_EQ(result.error, "");
  EXPECT_THAT(result.log, ElementsAre("Api 0 cuInit", "ApiCall cuInit 100-250 thread 3", "ApiCall cuInit 300-300 thread 0",
                                      "Device 0 gfx90a AMD amdgcn-amd-amdhsa--gfx90a wave 64",
                                      "Kernel 0 _Z3addPf on gfx90a", "Start 0 _Z3addPf block 128 grid 40",
                                      "End 0 _Z3addPf 500ns", "Copy 4096", "Fill 64", "End 900"));
}

TEST(ProfileReader, MemOpEndPointsAreLinkedOnlyWhenTheyAreDevices) {
  std::string bytes =
      ProfileBuilder()
          .device(0)
          .device(1)
          .memOp([] {
            auto op = ProfileBuilder::copy(1 | Records::MemOp::sourceIsDevice, 8, 5);
            op.deviceIndex = 1;
            // With sourceIsDevice set, this field names the source device, so the operation links
            // to device 1.
            op.sourceDeviceOrElementWidth = 1;
            // destinationIsDevice is not set, so this id is kept as given but resolves to no
            // device.
            op.destinationDevice = 7;
            return op;
          }(), 9)
          .end()
          .bytes();
  std::istringstream stream(bytes);
  LoggingReader reader(stream);
  reader.read();
  ASSERT_EQ(reader.memOps.size(), 1u);
  const auto& op = reader.memOps[0];
  EXPECT_EQ(op.device, reader.getDevice(1));
  EXPECT_EQ(op.source, reader.getDevice(1));
  EXPECT_EQ(op.destination, nullptr) << "the host";
  EXPECT_EQ(op.destinationId, 7) << "copied unchanged";
}

TEST(ProfileReader, TablesAnswerByIdAndNullForIdsNeverDeclared) {
  // API 2 is declared twice, and devices and kernels use ids that leave gaps below them.
  std::string bytes = ProfileBuilder().api(2, "cuA").api(2, "cuB").device(3).kernel(5, 3, "k").end().bytes();
  std::istringstream stream(bytes);
  LoggingReader reader(stream);
  reader.read();
  // The id end is one past the largest declared id (2 + 1), not the number of declarations.
  EXPECT_EQ(reader.getApiIdEnd(), 3u);
  EXPECT_EQ(reader.getApi(0), nullptr);
  ASSERT_NE(reader.getApi(2), nullptr);
  EXPECT_EQ(reader.getApi(2)->name, "cuB") << "a second declaration replaces the first";
  EXPECT_EQ(reader.getApi(3), nullptr);
  EXPECT_EQ(reader.getDeviceIdEnd(), 4u);
  EXPECT_EQ(reader.getDevice(2), nullptr);
  // An id far past the end returns null instead of failing.
  EXPECT_EQ(reader.getDevice(200), nullptr);
  EXPECT_EQ(reader.getKernelIdEnd(), 6u);
  EXPECT_EQ(reader.getKernel(4), nullptr);
  EXPECT_EQ(reader.getKernel(6), nullptr);
  ASSERT_NE(reader.getKernel(5), nullptr);
  EXPECT_EQ(reader.getKernel(5)->device, reader.getDevice(3));
}

TEST(ProfileReader, RecordsSpreadOverFramesReadAsOneStream) {
  ProfileBuilder builder;
  // Each frame() ends the current frame, so the four records are split across four frames.
  builder.api(0, "cuInit").frame().apiCall(0, 1, 2).frame().apiCall(0, 3, 4).frame().end(5);
  ReadResult result = readAll(builder.bytes());
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.log.size(), 4u);
}

TEST(ProfileReader, ProfileInsideALargerStreamIsReadFromItsOwnStart) {
  std::string bytes = "prefix bytes" + ProfileBuilder().api(0, "cuInit").end(7).bytes() + "trailing";
  std::istringstream stream(bytes);
  // Skips the 12 characters of "prefix bytes", so the reader starts at the profile header and
  // leaves the trailing bytes unread.
  stream.seekg(12);
  LoggingReader reader(stream);
  // The second read delivers the same records again, so each read() starts from the position the
  // reader was built at.
  reader.read();
  reader.read();
  EXPECT_THAT(reader.log, ElementsAre("Api 0 cuInit", "End 7", "Api 0 cuInit", "End 7"));
}

/// A Device record that replaces another with the same index leaves the
/// kernels that point at the first one intact, and a kernel replaced while a
/// launch of it is open stays what the launch points at.
TEST(ProfileReader, ReplacedDevicesAndKernelsStayValidForWhatPointsAtThem) {
  // Same index 0 as the gfx90a device declared first, so it replaces that device.
  Records::Device second = ProfileBuilder::gfx1100(0);
  std::string bytes = ProfileBuilder()
                          .device(0)
                          .kernel(0, 0, "first")
                          .launchStart([] {
                            // Zero-initialized, so launch id 0 is opened for kernel 0 with block 0
                            // and grid 0, as the expected log shows.
                            Records::KernelLaunchStart start{};
                            start.kernelId = 0;
                            return start;
                          }())
                          .device(second, "gfx1100")
                          .kernel(0, 0, "second")
                          .launchEnd(0, 10, 20)
                          .end()
                          .bytes();
  ReadResult result = readAll(bytes);
  EXPECT_EQ(result.error, "");
  // The launch's end still names "first" (20 - 10 = 10ns), while the final "End 0" is the End
  // record at timestamp 0.
  EXPECT_THAT(result.log, ElementsAre(HasSubstr("Device 0 gfx90a"), "Kernel 0 first on gfx90a",
                                      "Start 0 first block 0 grid 0", HasSubstr("Device 0 gfx1100"),
                                      "Kernel 0 second on gfx1100", "End 0 first 10ns", "End 0"));
}

TEST(ProfileReader, KernelIdsFromTheFileSizeNoTable) {
  // The largest 32-bit kernel id.
  std::string bytes = ProfileBuilder().device(0).kernel(0xFFFFFFFFu, 0, "last").end().bytes();
  std::istringstream stream(bytes);
  LoggingReader reader(stream);
  reader.read();
  // One past 0xFFFFFFFF is 0x100000000, so the id end is computed wider than 32 bits and does not
  // wrap to 0.
  EXPECT_EQ(reader.getKernelIdEnd(), 0x100000000u);
  ASSERT_NE(reader.getKernel(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(reader.getKernel(0xFFFFFFFFu)->name, "last");
}

TEST(ProfileReader, ReadLaunchDeliversOnlyTheRequestedLaunch) {
  ProfileBuilder builder;
  // bytes() ends the current frame, so prefix holds the header and the frame declaring the device
  // and kernel, and its size is where the next frame starts.
  builder.device(0).kernel(0, 0, "k").frame();
  std::string prefix = builder.bytes();
  builder.launch(0, 0, 1, 2).launch(1, 0, 3, 7).api(0, "cuInit").launch(2, 0, 4, 5).end();
  std::string bytes = builder.bytes();
  std::istringstream stream(bytes);
  LoggingReader reader(stream);
  // A full read first, so the device and kernel tables that readLaunch resolves against are
  // filled.
  reader.read();
  reader.log.clear();
  // Reading from the second frame, only launch 1's start and end are logged (7 - 3 = 4ns);
  // launches 0 and 2 and the API record are skipped.
  reader.readLaunch(1, prefix.size());
  EXPECT_THAT(reader.log, ElementsAre("Start 1 k block 256 grid 1024", "End 1 k 4ns"));
  reader.log.clear();
  try {
    // No launch 9 exists, so the search reaches the End record and throws.
    reader.readLaunch(9, prefix.size());
    ADD_FAILURE() << "launch 9 does not exist";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "End of profile reached before start of requested kernel launch.");
  }
}

/// Each case builds a profile whose last record is refused with `error`
///.
struct ErrorCase {
  // Becomes the instantiated test's name through the generator passed to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Appends the records up to and including the one to be refused; the test adds End afterwards.
  std::function<void(ProfileBuilder&)> build;
  // The exact what() text expected, compared in full.
  const char* error;
};

// All other fields stay zero, so the launch gets block and grid 0.
Records::KernelLaunchStart launchOf(std::uint32_t kernel, std::uint64_t launchId = 0) {
  Records::KernelLaunchStart start{};
  start.launchId = launchId;
  start.kernelId = kernel;
  return start;
}

// The casts let a test store byte values that no enumerator names, such as kind 2 or
// implementation 4.
Records::MemOp withKind(Records::MemOp op, std::uint8_t kind, std::uint8_t implementation = 0) {
  op.kind = static_cast<Records::MemOp::Kind>(kind);
  op.implementation = static_cast<Records::MemOp::Implementation>(implementation);
  return op;
}

// Short names for the memory-operation flag bits, combined by OR with the dimension count in the
// flags byte.
constexpr std::uint8_t toDevice = Records::MemOp::destinationIsDevice;
constexpr std::uint8_t fromDevice = Records::MemOp::sourceIsDevice;
constexpr std::uint8_t pinned = Records::MemOp::staged;

// The sizes use a 24-byte record header: header(2, 23) falls below it, and the two ApiCall cases
// of 39 and 41 bytes sit one byte either side of a 16-byte body. The short KernelLaunchEnd, MemOp,
// Device and Kernel cases likewise sit one byte off bodies of 24, 48, 48 and 24 bytes.
const ErrorCase errorCases[] = {
    {"SizeBelowHeader", [](ProfileBuilder& b) { b.header(2, 23); }, "Invalid start of record: size is too small."},
    {"ApiWithoutId", [](ProfileBuilder& b) { b.header(1, 25).raw("x"); },
     "Profile record is too small for record type."},
    {"ApiCallShort", [](ProfileBuilder& b) { b.api(0, "a").header(2, 39).raw(std::string(15, '\0')); },
     "Profile record is too small for record type."},
    {"ApiCallLong", [](ProfileBuilder& b) { b.api(0, "a").header(2, 41).raw(std::string(17, '\0')); },
     "Profile record is too large for record type."},
    {"KernelLaunchEndLong", [](ProfileBuilder& b) { b.header(6, 49).raw(std::string(25, '\0')); },
     "Profile record is too large for record type."},
    {"MemOpShort", [](ProfileBuilder& b) { b.header(7, 71).raw(std::string(47, '\0')); },
     "Profile record is too small for record type."},
    {"DeviceShort", [](ProfileBuilder& b) { b.header(3, 24 + 47).raw(std::string(47, '\0')); },
     "Profile record is too small for record type."},
    {"KernelShort", [](ProfileBuilder& b) { b.header(4, 24 + 23).raw(std::string(23, '\0')); },
     "Profile record is too small for record type."},
    // Checked before anything is read or allocated for the body.
    {"ApiOfFourGigabytes", [](ProfileBuilder& b) { b.header(1, 0xFFFFFFFFu); },
     "Profile record is too large for record type."},
    {"DeviceOverFrameBudget", [](ProfileBuilder& b) { b.header(3, (16u << 20) + 25); },
     "Profile record is too large for record type."},
    {"CallOfUndeclaredApi", [](ProfileBuilder& b) { b.api(0, "a").apiCall(1, 0, 1); },
     "Record references API that has not yet been seen."},
    {"CallEndingBeforeItStarts", [](ProfileBuilder& b) { b.api(0, "a").apiCall(0, 11, 10); },
     "API call record has negative time taken."},
    {"ApiNameWithoutNul", [](ProfileBuilder& b) { b.addRaw(RecordType::Api, "\0\0abc", 5, {}, 0, 0); },
     "Profile record does not end with null terminated string as expected."},
    {"ApiWithoutName", [](ProfileBuilder& b) { b.addRaw(RecordType::Api, "\0\0", 2, {}, 0, 0); },
     "Profile record contains the wrong number of strings."},
    {"ApiWithTwoNames", [](ProfileBuilder& b) { b.add(RecordType::Api, Records::Api{0}, {"a", "b"}); },
     "Profile record contains the wrong number of strings."},
    {"DeviceWithTwoNames",
     [](ProfileBuilder& b) { b.add(RecordType::Device, ProfileBuilder::gfx90a(0), {"gfx90a", "AMD"}); },
     "Profile record contains the wrong number of strings."},
    {"DeviceWithEmptyNamesCounted",
     [](ProfileBuilder& b) { b.add(RecordType::Device, ProfileBuilder::gfx90a(0), {"", "", "", ""}); },
     "Profile record contains the wrong number of strings."},
    {"KernelOfUndeclaredDevice", [](ProfileBuilder& b) { b.device(0).kernel(0, 1, "k"); },
     "Record references device that has not yet been seen."},
    // The device check comes before the WGP byte's.
    {"KernelOfUndeclaredDeviceWithBadMode", [](ProfileBuilder& b) { b.kernel(0, 0, "k", 2); },
     "Record references device that has not yet been seen."},
    {"KernelWithBadMode", [](ProfileBuilder& b) { b.device(0).kernel(0, 0, "k", 2); },
     "Kernel has invalid WGP mode."},
    {"LaunchOfUndeclaredKernel", [](ProfileBuilder& b) { b.device(0).kernel(0, 0, "k").launchStart(launchOf(1)); },
     "Record references kernel that has not yet been seen."},
    {"EndOfLaunchNeverStarted", [](ProfileBuilder& b) { b.launchEnd(0, 1, 2); },
     "Record references kernel launch that has not yet been seen."},
    {"LaunchEndedTwice", [](ProfileBuilder& b) { b.device(0).kernel(0, 0, "k").launch(0, 0, 1, 2).launchEnd(0, 1, 2); },
     "Record references kernel launch that has not yet been seen."},
    {"LaunchEndingBeforeItStarts", [](ProfileBuilder& b) { b.device(0).kernel(0, 0, "k").launch(0, 0, 5, 4); },
     "Kernel launch end record has negative time taken."},
    {"EndWhileALaunchIsOpen", [](ProfileBuilder& b) { b.device(0).kernel(0, 0, "k").launchStart(launchOf(0)).end(); },
     "End of profile reached before end of all kernel launches."},
    {"MemOpOfUndeclaredDevice", [](ProfileBuilder& b) { b.memOp(ProfileBuilder::copy(1, 1, 0), 1); },
     "Record references device that has not yet been seen."},
    {"MemOpToUndeclaredDevice",
     [](ProfileBuilder& b) {
       // The flags mark the destination as a device, and destination device 1 is never declared.
       auto op = ProfileBuilder::copy(1 | toDevice, 1, 0);
       op.destinationDevice = 1;
       b.device(0).memOp(op, 1);
     },
     "Record references device that has not yet been seen."},
    // Before the fill rules are checked.
    {"FillFromUndeclaredDevice",
     [](ProfileBuilder& b) {
       // Width 9 sits in the field a copy uses for its source device, so with fromDevice set it
       // names undeclared device 9; the FillFromADevice case uses width 0 to get past this check.
       auto op = ProfileBuilder::fill(1 | fromDevice, 9, 1, 0, 0);
       b.device(0).memOp(op, 1);
     },
     "Record references device that has not yet been seen."},
    {"MemOpOfUnknownKind", [](ProfileBuilder& b) { b.device(0).memOp(withKind(ProfileBuilder::copy(1, 1, 0), 2), 1); },
     "Memory operation record has invalid type"},
    {"MemOpOfUnknownImplementation",
     [](ProfileBuilder& b) { b.device(0).memOp(withKind(ProfileBuilder::copy(1, 1, 0), 0, 4), 1); },
     "Memory operation record has invalid implementation"},
    {"MemOpOfNoDimensions", [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::copy(0, 1, 0), 1); },
     "Memory operation record is 0D."},
    {"MemOpEndingBeforeItStartsOnTheDevice",
     [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::copy(1, 1, 0, 9, 8), 10); },
     "Memory operation record has negative device time taken."},
    {"MemOpEndingBeforeItStartsOnTheHost",
     [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::copy(1, 1, 11), 10); },
     "Memory operation record has negative host time taken."},
    {"PinnedCopyBetweenDevices",
     [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::copy(1 | toDevice | fromDevice | pinned, 1, 0), 1); },
     "Memory operation specifies pinned memory but no host target."},
    {"FillFromADevice", [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::fill(1 | fromDevice, 0, 1, 0, 0), 1); },
     "Fill memory operation record specifies device source."},
    {"FillThroughPinnedMemory",
     [](ProfileBuilder& b) { b.device(0).memOp(ProfileBuilder::fill(1 | pinned, 4, 1, 0, 0), 1); },
     "Fill memory operation record specifies via pinned memory."},
    {"UnknownRecordType", [](ProfileBuilder& b) { b.header(8, 24); }, "Invalid record type in profile."},
};

class ProfileReaderErrors : public ::testing::TestWithParam<ErrorCase> {};

// One instance per ErrorCase.
TEST_P(ProfileReaderErrors, RefuseTheRecordWithItsText) {
  ProfileBuilder builder;
  GetParam().build(builder);
  // Records after the bad one would be read if it were accepted.
  builder.end();
  EXPECT_EQ(readAll(builder.bytes()).error, GetParam().error);
}

// Test names come from each case's name, so these must stay unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Records, ProfileReaderErrors, ::testing::ValuesIn(errorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileReader, RefusesAStreamWithoutTheProfileHeader) {
  std::string bytes = ProfileBuilder().end().bytes();
  // Flips one bit at the first and last byte of each 8-byte half of the 16-byte profile header.
  for (std::size_t at : {0u, 7u, 8u, 15u}) {
    std::string damaged = bytes;
    damaged[at] ^= 1;
    std::istringstream stream(damaged);
    try {
      // The header is checked in the constructor, so reaching the next line means the damaged
      // header was accepted.
      LoggingReader reader(stream);
      ADD_FAILURE() << "byte " << at << " changed";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Stream does not point at a valid profile.");
    }
  }
}

/// A profile cut anywhere, as by a process that ended without shutting its
/// writer down, delivers the whole records before the cut and then fails.
TEST(ProfileReader, CutProfileDeliversTheRecordsBeforeTheCutThenFails) {
  ProfileBuilder builder;
  builder.api(0, "cuInit").apiCall(0, 1, 2).frame().apiCall(0, 3, 4).end(9);
  std::string bytes = builder.bytes();
  // The same records written as one ended frame; its size is the length from which the first frame
  // is complete.
  std::string firstFrame = ProfileBuilder().api(0, "cuInit").apiCall(0, 1, 2).bytes();
  // The last four bytes are the last frame's checksum, which zstd checks
  // only after it has handed out the frame's records, End included.
  for (std::size_t length = 16; length < bytes.size() - 4; ++length) {
    ReadResult result = readAll(bytes.substr(0, length));
    EXPECT_NE(result.error, "") << "cut at " << length;
    // A cut before the end of the first frame may deliver nothing; a later one must deliver at
    // least its API and call records.
    std::size_t expected = length >= firstFrame.size() ? 2 : 0;
    EXPECT_GE(result.log.size(), expected) << "cut at " << length;
    // The End record is never delivered at these cuts, so at most three lines are logged.
    EXPECT_LE(result.log.size(), 3u);
  }
  // The uncut file delivers all four records.
  EXPECT_EQ(readAll(bytes).log.size(), 4u);
}

TEST(ProfileReader, HeaderAloneFailsOnTheFirstRefillWithTheStreamsFailure) {
  // The first 16 bytes are the profile header alone, with no frame after it.
  std::istringstream stream(ProfileBuilder().end().bytes().substr(0, 16));
  LoggingReader reader(stream);
  // The error is the stream's own failure exception, not one of the reader's text errors.
  EXPECT_THROW(reader.read(), std::ios_base::failure);
}

TEST(ProfileReader, CorruptedFrameFailsWithZstandardsReason) {
  std::string bytes = ProfileBuilder().api(0, "cuInit").end().bytes();
  // Flipping bit 0x40 of the second-to-last byte corrupts the last frame's checksum.
  bytes[bytes.size() - 2] ^= 0x40; // the checksum
  EXPECT_THAT(readAll(bytes).error, HasSubstr("Could not read from Zstandard stream: "));
  bytes = ProfileBuilder().end().bytes();
  // Byte 17 lies inside the frame magic that follows the 16-byte profile header.
  bytes[17] ^= 0xFF; // the frame's magic
  EXPECT_THAT(readAll(bytes).error, HasSubstr("Could not read from Zstandard stream: "));
}

TEST(ProfileReader, ReadAfterAnErrorStartsAgainFromTheFirstRecord) {
  // The launch is never ended, so the End record makes the read throw after three records.
  std::string bytes = ProfileBuilder().device(0).kernel(0, 0, "k").launchStart(launchOf(0)).end(3).bytes();
  std::istringstream stream(bytes);
  LoggingReader reader(stream);
  EXPECT_THROW(reader.read(), std::runtime_error);
  reader.log.clear();
  // If state from the first read were kept, the second read would see launch 0 already open and
  // fail at a different record.
  EXPECT_THROW(reader.read(), std::runtime_error);
  EXPECT_EQ(reader.log.size(), 3u) << "the same records again, not a launch left over from the first read";
}

} // namespace
} // namespace quorvane::testing

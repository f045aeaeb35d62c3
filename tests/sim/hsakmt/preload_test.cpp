// What the preload library answers: the driver's device nodes and the sysfs
// PCI attributes of the simulated GPUs; every other path is untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <qvsim/control.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qvsim::test {
namespace {

class PreloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    // Without the preload library the simulated /dev and sysfs entries are not there, so the whole
    // fixture skips rather than fails.
    if (!preload || !std::strstr(preload, "libqvsim_preload.so")) GTEST_SKIP() << "needs the preload library";
    // Two GPUs: the second gives every PCI attribute explicitly, while the first gives only its
    // address, and its revision is later expected to read 0x01.
    ASSERT_EQ(qvsimLoadTopology("gpu pci=0000:03:00.0; "
                                "gpu pci=0002:0a:01.2 vendor=0x1002 device=0x7448 subvendor=0x1eae "
                                "subdevice=0x7901 revision=0xc1"),
              0)
        << qvsimLastError();
  }

  /// Reads as the runtime does: open with close-on-exec, at most 11 bytes.
  static std::string readAttribute(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Failures come back as text starting with "error", so callers can test the prefix with
    // rfind("error", 0) == 0 instead of a separate status.
    if (fd < 0) return "error " + std::to_string(errno);
    // Twelve zeroed bytes with at most 11 read leave a terminating zero; an attribute such as
    // "0x1002\n" (7 bytes) fits whole.
    char buffer[12] = {};
    ssize_t length = read(fd, buffer, 11);
    close(fd);
    // A failed read (-1) or an empty file gives an empty string rather than a negative length.
    return std::string(buffer, length > 0 ? length : 0);
  }
};

TEST_F(PreloadTest, DeviceNodesPassTheAccessChecks) {
  struct Case {
    const char* name;
    const char* path;
    int mode;
    int error;  // 0: granted
  };
  const Case cases[] = {
      {"kfd read/write", "/dev/kfd", R_OK | W_OK, 0},
      {"kfd exists", "/dev/kfd", F_OK, 0},
      {"kfd execute", "/dev/kfd", X_OK, EACCES},
      {"dri search", "/dev/dri", X_OK, 0},
      {"dri read", "/dev/dri", R_OK | X_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // errno is cleared first, so granted cases also prove that the call left errno untouched.
    errno = 0;
    EXPECT_EQ(eaccess(c.path, c.mode), c.error ? -1 : 0);
    EXPECT_EQ(errno, c.error);
    errno = 0;
    EXPECT_EQ(access(c.path, c.mode), c.error ? -1 : 0);
    // access and faccessat with AT_EACCESS are checked for their return values only; errno is
    // compared just for eaccess.
    EXPECT_EQ(faccessat(AT_FDCWD, c.path, c.mode, AT_EACCESS), c.error ? -1 : 0);
  }
  // Other paths keep their real answers.
  errno = 0;
  // A name close to the device node is not matched, so the real filesystem answers ENOENT.
  EXPECT_EQ(eaccess("/dev/kfd-not-simulated", F_OK), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PreloadTest, DeviceNodesHaveTheirFileTypes) {
  struct stat status {};
  ASSERT_EQ(stat("/dev/kfd", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  ASSERT_EQ(stat("/dev/dri", &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(stat("/dev/dri/no-such-node", &status), -1);
}

TEST_F(PreloadTest, OpenedKfdKnowsTheDriverProbe) {
  int fd = open("/dev/kfd", O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  // With a null argument the call is expected to fail with EFAULT.
  EXPECT_EQ(ioctl(fd, 0xC0204B81, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  close(fd);
}

TEST_F(PreloadTest, PciAttributesComeFromTheTopology) {
  struct Case {
    const char* name;
    const char* path;
    const char* text;
  };
  const Case cases[] = {
      {"revision", "/sys/bus/pci/devices/0002:0a:01.2/revision", "0xc1\n"},
      {"vendor", "/sys/bus/pci/devices/0002:0a:01.2/vendor", "0x1002\n"},
      {"device", "/sys/bus/pci/devices/0002:0a:01.2/device", "0x7448\n"},
      {"subsystem vendor", "/sys/bus/pci/devices/0002:0a:01.2/subsystem_vendor", "0x1eae\n"},
      {"subsystem device", "/sys/bus/pci/devices/0002:0a:01.2/subsystem_device", "0x7901\n"},
      {"first gpu", "/sys/bus/pci/devices/0000:03:00.0/revision", "0x01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAttribute(c.path), c.text);
    // The same attribute is also read through a buffered stream; getline drops the newline, hence
    // the "\n" appended below.
    std::ifstream stream(c.path);
    std::string line;
    ASSERT_TRUE(std::getline(stream, line));
    EXPECT_EQ(line + "\n", c.text);
  }
  // Writing, other attributes and other locations are not simulated.
  EXPECT_EQ(open("/sys/bus/pci/devices/0002:0a:01.2/revision", O_WRONLY), -1);
  // class is not among the simulated attributes and 0002:0b:01.2 is not in the topology, so both
  // opens must fail.
  EXPECT_EQ(readAttribute("/sys/bus/pci/devices/0002:0a:01.2/class").rfind("error", 0), 0u);
  EXPECT_EQ(readAttribute("/sys/bus/pci/devices/0002:0b:01.2/revision").rfind("error", 0), 0u);
}

}  // namespace
}  // namespace qvsim::test

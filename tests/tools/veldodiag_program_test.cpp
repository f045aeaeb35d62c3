// veldodiag on simulated machines: each row a machine condition and the
// arguments, with the lines the program prints on each stream and its exit
// status. The preload library's QVSIM_DEVICE_NODES describes the device
// nodes and the driver, QVSIM_TOPOLOGY the GPUs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_tree.h"
#include "program_run.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using quorvane::testing::ProgramRun;
using quorvane::testing::ProgramStart;
using quorvane::testing::runProgram;

std::string veldodiag() { return quorvane::test::buildPath("bin/veldodiag"); }

const std::string usage =
    "Usage: veldodiag [--invert] [check]...\n"
    "\n"
    "A tool to diagnose functionality and performance issues with VELDO.\n"
    "\n"
    "Arguments:\n"
    "  --invert: Disable, rather than enable, specific checks.\n"
    "\n"
    "Available checks (subject to change in future releases):\n"
    "  driver              : Check that the kernel modules are loaded.\n"
    "  permissions         : Check that the process has the necessary permissions to use the GPU for compute.\n"
    "  gpu-support         : Check that there's at least one supported GPU, and no unsupported (AMD) GPUs.\n"
    "  full-driver         : Check that the fully-featured kernel module is loaded.\n"
    "  p2p                 : Check that P2P device memory access is available if there's more than one GPU.\n";

const std::string allPassed =
    "Check driver\nCheck permissions\nCheck gpu-support\nCheck full-driver\nCheck p2p\nNo issues found.\n";

const std::string modulesMissing =
    "Check driver\n"
    "  The amdgpu or amdkfd kernel modules are not loaded.\n"
    "   - Make sure they're installed.\n"
    "   - Make sure they're not blacklisted.\n"
    "   - Try: sudo insmod amdgpu && sudo insmod amdkfd\n"
    "   - If running in Docker, make sure the devices are specified with: docker --device /dev/dri --device /dev/kfd\n"
    "  FAILED\n";

const std::string upstreamDriver =
    "  Some KFD ioctls are not supported. Some features, such as IPC memory and P2P device memory access might not "
    "work.\n"
    "   - Make sure you have the AMD-supplied amdgpu DKMS driver installed. This is needed because the upstream Linux "
    "driver does not contain everything the DKMS version does.\n";

const std::string noPeers =
    "  Peer to peer device memory access is not supported on this system.\n"
    "   - Make sure resizable BAR is enabled in the BIOS.\n"
    "   - Make sure above 4G decoding is enabled in the BIOS.\n"
    "   - Make sure the full driver is installed (checked by the full-driver check).\n";

struct DiagnosisCase {
  const char* name;
  const char* topology;
  std::string deviceNodes;  ///< QVSIM_DEVICE_NODES
  std::vector<std::string> arguments;
  std::string output;
  int status;
  std::string error = "";
  const char* failures = "";  ///< QVSIM_FAIL
  bool unprivileged = false;
};

void expectRun(const DiagnosisCase& c, const ProgramStart& start) {
  SCOPED_TRACE(c.name);
  ProgramRun run = runProgram(start);
  EXPECT_EQ(run.output, c.output);
  EXPECT_EQ(run.error, c.error);
  EXPECT_EQ(run.status, c.status);
}

ProgramStart startOf(const DiagnosisCase& c, std::string program = veldodiag()) {
  ProgramStart start;
  start.program = std::move(program);
  start.arguments = c.arguments;
  start.environment = {{"QVSIM_TOPOLOGY", c.topology}, {"QVSIM_DEVICE_NODES", c.deviceNodes}, {"QVSIM_FAIL", c.failures}};
  start.unprivileged = c.unprivileged;
  return start;
}

TEST(VeldodiagProgram, ArgumentsAndUsage) {
  const DiagnosisCase cases[] = {
      {"help", "gpu", "", {"--help", "p2p"}, usage, 0},
      {"help wins over a bad argument", "gpu", "", {"bogus", "-h"}, usage, 0},
      {"unknown argument", "gpu", "", {"driver", "bogus"}, usage, 2, "\nError: Unknown argument: bogus\n"},
      {"no prefix of --invert", "gpu", "", {"--inv"}, usage, 2, "\nError: Unknown argument: --inv\n"},
      {"one check", "gpu", "", {"p2p", "p2p"}, "Check p2p\nNo issues found.\n", 0},
      {"all but one", "gpu", "", {"p2p", "--invert"},
       "Check driver\nCheck permissions\nCheck gpu-support\nCheck full-driver\nNo issues found.\n", 0},
      {"invert alone", "gpu", "", {"--invert"}, allPassed, 0},
  };
  for (const DiagnosisCase& c : cases) expectRun(c, startOf(c));
}

TEST(VeldodiagProgram, MachineConditions) {
  const DiagnosisCase cases[] = {
      {"one GPU", "gpu name=gfx90a", "", {}, allPassed, 0},
      {"two linked GPUs of two families", "gpu name=gfx90a; gpu name=gfx1100; link 1 2", "", {}, allPassed, 0},
      {"no /dev/kfd", "gpu", "kfd=missing", {}, modulesMissing, 1},
      {"no /dev/dri", "gpu", "dri=missing", {}, modulesMissing, 1},
      {"no /dev/kfd, p2p alone", "gpu", "kfd=missing", {"p2p"}, "Check p2p\n  FAILED\n", 1},
      {"upstream driver", "gpu", "driver=upstream", {},
       "Check driver\nCheck permissions\nCheck gpu-support\nCheck full-driver\n" + upstreamDriver +
           "  FAILED\nCheck p2p\n",
       1},
      {"GPU of an architecture without a device library", "gpu name=gfx90a; gpu name=gfx805", "", {},
       "Check driver\nCheck permissions\nCheck gpu-support\n"
       "  Device with PCIe address 0000:04:00 has unsupported ISA gfx805.\n"
       "  FAILED\nCheck full-driver\nCheck p2p\n",
       1},
      {"GPU the runtime does not offer", "gpu name=gfx90a; gpu name=gfx1100 pci=0003:0b:02.0 agent=0", "",
       {"gpu-support"},
       "Check gpu-support\n  Device with PCIe address 0003:0b:02 is unsupported for an unknown reason.\n  FAILED\n",
       1},
      {"no GPU", "cpu", "", {"gpu-support"}, "Check gpu-support\n  No GPUs supported by HSAKMT found.\n  FAILED\n", 1},
      // With no usable GPU the runtime offers no device at all: the GPUs
      // HSAKMT reports still get their advice.
      {"only a GPU of an architecture without a device library", "gpu name=gfx803", "", {"gpu-support"},
       "Check gpu-support\n  Device with PCIe address 0000:03:00 has unsupported ISA gfx803.\n  FAILED\n", 1},
      {"only GPUs the runtime does not offer", "gpu agent=0; gpu name=gfx1100 agent=0", "", {"gpu-support"},
       "Check gpu-support\n  Device with PCIe address 0000:03:00 is unsupported for an unknown reason.\n"
       "  Device with PCIe address 0000:04:00 is unsupported for an unknown reason.\n  FAILED\n",
       1},
      {"a GPU whose PCI attributes cannot be read", "gpu name=gfx90a sysfs=0", "", {"gpu-support"},
       "Check gpu-support\n  The runtime cannot list its devices: initialization error.\n"
       "  Device with PCIe address 0000:03:00: cannot read /sys/bus/pci/devices/0000:03:00.0/revision: "
       "Permission denied.\n  FAILED\n",
       1},
      {"driver connection refused", "gpu", "", {"gpu-support"}, "Check gpu-support\n  FAILED\n", 1, "",
       "hsaKmtOpenKFD:1:1"},
      // Without a runtime device the device count itself fails (no usable
      // GPU), which p2p reports as a bare failure.
      {"no runtime device, p2p alone", "gpu agent=0", "", {"p2p"}, "Check p2p\n  FAILED\n", 1},
      {"GPUs without peer access", "gpu; gpu", "", {"p2p"}, "Check p2p\n" + noPeers + "  FAILED\n", 1},
      {"peer access between some GPUs", "gpu; gpu; gpu; link 1 2", "", {"p2p"},
       "Check p2p\n  Peer to peer device memory access is not supported between all pairs of GPUs.\n  FAILED\n", 1},
      {"peer access refused on the link", "gpu; gpu; link 1 2 nop2p", "", {"p2p"},
       "Check p2p\n" + noPeers + "  FAILED\n", 1},
  };
  for (const DiagnosisCase& c : cases) expectRun(c, startOf(c));
}

/// Whether every folder on the way to `path`, and `path` itself, lets
/// every user through.
bool everyoneMayEnter(const fs::path& path) {
  for (fs::path folder = path;; folder = folder.parent_path()) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !(status.st_mode & S_IXOTH)) return false;
    if (folder == folder.root_path()) return true;
  }
}

/// The program, the build's libraries and the simulated platform's, laid
/// out as in the build tree, in a fresh folder that every user may enter:
/// the build tree may lie where only its owner may (a clone under /root),
/// and an unprivileged user could not start the program there. Files are
/// linked where the folder is on the build tree's file system, else copied.
class ReachableBuild {
public:
  ReachableBuild() {
    build_ = quorvane::test::testVariable("QUORVANE_TEST_BINARY_DIR");
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    EXPECT_TRUE(everyoneMayEnter(folder_.path())) << folder_.path() << ": set TMPDIR to a folder every user may enter";
    place(veldodiag());
    place((build_ / "lib").string());
    // The simulated platform, from the folders and files the test's
    // environment names.
    for (const char* variable : {"LD_LIBRARY_PATH", "LD_PRELOAD"}) {
      const char* value = std::getenv(variable);
      if (!value) continue;
      std::istringstream paths(value);
      std::string relocated;
      for (std::string path; std::getline(paths, path, ':');)
        relocated += (relocated.empty() ? "" : ":") + place(path);
      environment_.emplace_back(variable, relocated);
    }
  }

  std::string program() const { return inside(veldodiag()); }
  const fs::path& folder() const { return folder_.path(); }
  /// LD_LIBRARY_PATH and LD_PRELOAD naming the copies.
  const std::vector<std::pair<std::string, std::string>>& environment() const { return environment_; }

private:
  /// `path`'s place in the folder when it lies in the build tree; else
  /// `path` itself.
  std::string inside(const std::string& path) const {
    const fs::path relative = fs::path(path).lexically_relative(build_);
    if (relative.empty() || *relative.begin() == "..") return path;
    return (folder_.path() / relative).string();
  }

  /// Puts the file, or the files of the folder, that `path` names in the
  /// build tree into the folder, and answers where.
  std::string place(const std::string& path) {
    const std::string target = inside(path);
    if (target == path || path.empty()) return path;
    if (fs::is_directory(path)) {
      fs::create_directories(target);
      for (const fs::directory_entry& entry : fs::directory_iterator(path))
        placeFile(entry.path(), fs::path(target) / entry.path().filename());
    } else {
      fs::create_directories(fs::path(target).parent_path());
      placeFile(path, target);
    }
    return target;
  }

  /// Once: a folder and a file inside it may both be named.
  static void placeFile(const fs::path& from, const fs::path& to) {
    if (fs::exists(fs::symlink_status(to))) return;
    if (fs::is_symlink(from)) {
      fs::copy_symlink(from, to);
      return;
    }
    // Copied (with its permissions) where no link can be made: across file
    // systems or mounts.
    std::error_code notLinked;
    fs::create_hard_link(from, to, notLinked);
    if (notLinked) fs::copy_file(from, to);
  }

  quorvane::test::ScratchFolder folder_;
  fs::path build_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

/// The kernel lets root read and write any device node, so these run as
/// an unprivileged user (nobody when the test runs as root, else the user
/// it runs as), from a build that user can reach.
TEST(VeldodiagProgram, Permissions) {
  std::string user = quorvane::testing::unprivilegedUserName();
  std::string group = quorvane::testing::groupOutsideUnprivilegedUser();
  if (user.empty() || group.empty()) GTEST_SKIP() << "no unprivileged user, or no group outside it";
  const ReachableBuild build;
  const std::string kfdAdvice =
      "  Cannot access /dev/kfd.\n   - Make sure you have read/write access to /dev/kfd.\n"
      "   - Try: sudo chmod 666 /dev/kfd\n";
  const std::string join = "   - Or try: sudo usermod -a -G " + group + " " + user + " (and log out and back in).\n";
  const DiagnosisCase cases[] = {
      {"kfd for its group only", "gpu", "kfd=0660:" + group, {},
       "Check driver\nCheck permissions\n" + kfdAdvice + join + "  FAILED\n", 1, "", "", true},
      {"kfd for its owner only", "gpu", "kfd=0600:" + group, {},
       "Check driver\nCheck permissions\n" + kfdAdvice + "  FAILED\n", 1, "", "", true},
      {"dri not searchable, kfd readable only", "gpu", "dri=0710:" + group + ",kfd=0444", {"permissions"},
       "Check permissions\n  Cannot access /dev/dri.\n   - Make sure you have execute access to /dev/dri.\n"
       "   - Try: sudo chmod 777 /dev/dri\n"
           "   - Or try: sudo usermod -a -G " + group + " " + user + " (and log out and back in).\n" + kfdAdvice +
           "  FAILED\n",
       1, "", "", true},
      {"readable nodes", "gpu", "", {"driver", "permissions"}, "Check driver\nCheck permissions\nNo issues found.\n", 0,
       "", "", true},
      // A driver node the process cannot open says so, not that the
      // driver lacks requests.
      {"kfd not openable, full-driver alone", "gpu", "kfd=0660:" + group, {"full-driver"},
       "Check full-driver\n  Cannot open /dev/kfd: Permission denied.\n  FAILED\n", 1, "", "", true},
  };
  for (const DiagnosisCase& c : cases) {
    ProgramStart start = startOf(c, build.program());
    start.environment.insert(start.environment.end(), build.environment().begin(), build.environment().end());
    start.workingDirectory = build.folder().string();
    expectRun(c, start);
  }
}

TEST(VeldodiagProgram, MissingDriverNodeIsNamedByTheFullDriverCheck) {
  DiagnosisCase c{"kfd missing, full-driver alone", "gpu", "kfd=missing", {"full-driver"},
                  "Check full-driver\n  Cannot open /dev/kfd: No such file or directory.\n  FAILED\n", 1};
  expectRun(c, startOf(c));
}

/// An installation of the build tree's program and libraries in a folder
/// of its own, without one device library.
class InstalledTree : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qv_veldodiag_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib");
    fs::create_directories(root / "elsewhere");
    fs::path build = fs::path(veldodiag()).parent_path().parent_path();
    for (const fs::directory_entry& entry : fs::directory_iterator(build / "lib"))
      if (entry.path().filename() != "libquorvane_gfx1100.so")
        fs::create_symlink(entry.path(), root / "lib" / entry.path().filename());
    for (const char* folder : {"share", "llvm"})
      if (fs::exists(build / folder)) fs::create_directory_symlink(build / folder, root / folder);
    fs::copy_file(veldodiag(), root / "bin" / "veldodiag");
    fs::create_symlink(veldodiag(), root / "elsewhere" / "veldodiag");
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(InstalledTree, DeviceLibrariesAreLookedForBesideTheProgram) {
  const DiagnosisCase cases[] = {
      {"missing device library", "gpu name=gfx90a; gpu name=gfx1100", "", {"gpu-support"},
       "Check gpu-support\n  Device with PCIe address 0000:04:00 has unsupported ISA gfx1100.\n  FAILED\n", 1},
      // The only GPU's library is the one missing: the runtime has no device.
      {"the only GPU's device library missing", "gpu name=gfx1100", "", {"gpu-support"},
       "Check gpu-support\n  Device with PCIe address 0000:03:00 has unsupported ISA gfx1100.\n  FAILED\n", 1},
  };
  for (const DiagnosisCase& c : cases) expectRun(c, startOf(c, root / "bin" / "veldodiag"));
}

/// Started through a link in another folder, or by name along PATH, the
/// program still finds the libraries beside its own file (here the build
/// tree's, which has them all).
TEST_F(InstalledTree, LibrariesAreFoundFromTheProgramsRealPath) {
  DiagnosisCase c{"unlisted GPU", "gpu name=gfx90a; gpu name=gfx1100 agent=0", "", {"gpu-support"},
                  "Check gpu-support\n  Device with PCIe address 0000:04:00 is unsupported for an unknown reason.\n"
                  "  FAILED\n",
                  1};
  ProgramStart throughLink = startOf(c, root / "elsewhere" / "veldodiag");
  throughLink.workingDirectory = root;
  expectRun(c, throughLink);
  ProgramStart alongPath = startOf(c, "veldodiag");
  alongPath.searchPath = (root / "elsewhere").string() + ":/usr/bin:/bin";
  alongPath.workingDirectory = root;
  expectRun(c, alongPath);
}

} // namespace

/*
 * Tests TemporaryFile: where it is created and how it is named, what it contains, its removal on
 * destruction unless VELDO_KEEP_TMP_FILES asks to keep it, moves, refused names, an unusable
 * TMPDIR, and cleanup after a failed write. SetUp points TMPDIR at a fresh mkdtemp directory and
 * clears the keep variable, and TearDown undoes both. That way every file a test makes lands in a
 * directory the test can inspect for emptiness.
 */
#include <quorvane/temporary_file.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <veldo/exception.h>

#include "stderr_capture.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ApiError = veldo::ErrorCodeException<cudaError>;

// Views the string's bytes without the terminating null, so the file holds exactly the text.
std::span<const std::byte> textBytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Points TMPDIR at a fresh directory of its own.
class TemporaryFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-tmpfile-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    // Overwrites any inherited TMPDIR, so this test's directory is always the one used.
    setenv("TMPDIR", directory.c_str(), 1);
    unsetenv("VELDO_KEEP_TMP_FILES");
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv("VELDO_KEEP_TMP_FILES");
    fs::remove_all(directory);
  }
  bool directoryIsEmpty() const { return fs::is_empty(directory); }

  fs::path directory;
};

TEST_F(TemporaryFileTest, WritesTheContentsUnderAUniqueNameInTmpdir) {
  TemporaryFile file("kernel.ll", textBytes("define void @f()"));
  fs::path path = file.getPath();
  EXPECT_EQ(path.parent_path(), directory);
  std::string name = path.filename().string();
  // The prefix for "kernel.ll" is 9 + 9 + 1 = 19 characters, so the whole name must be 25
  // characters: the prefix plus six unique characters.
  ASSERT_EQ(name.size(), std::string("quorvane_kernel.ll-").size() + 6);
  EXPECT_EQ(name.rfind("quorvane_kernel.ll-", 0), 0u);
  EXPECT_EQ(readFile(path), "define void @f()");

  // An empty span still creates a file, at zero bytes, and under a name different from the first
  // file's.
  TemporaryFile sameName("kernel.ll", {});
  EXPECT_NE(sameName.getPath(), path);
  EXPECT_EQ(fs::file_size(sameName.getPath()), 0u);
}

TEST_F(TemporaryFileTest, RemovedOnDestructionUnlessKept) {
  struct Case {
    const char* name;
    const char* keep; // VELDO_KEEP_TMP_FILES, null: unset
    bool kept;
  };
  // Unset, "0" and "off" remove the file; "1" and "yes" keep it and print exactly one notice line
  // to standard error.
  const Case cases[] = {
      {"unset", nullptr, false}, {"zero", "0", false}, {"off", "off", false},
      {"one", "1", true},        {"yes", "yes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path;
    test::StderrCapture capture;
    {
      TemporaryFile file("keep", textBytes("x"));
      path = file.getPath();
      // The variable is set after construction and before destruction, so the test shows that the
      // keep decision is made when the file is destroyed.
      if (c.keep)
        setenv("VELDO_KEEP_TMP_FILES", c.keep, 1);
      else
        unsetenv("VELDO_KEEP_TMP_FILES");
    }
    std::string message = capture.take();
    EXPECT_EQ(fs::exists(path), c.kept);
    EXPECT_EQ(message, c.kept ? "libquorvane keeping temporary file " + path.string() + "\n" : "");
    // Removes a kept file, so the next case and TearDown start from a clean directory.
    fs::remove(path);
  }
}

TEST_F(TemporaryFileTest, MovedFileIsRemovedOnceByItsNewOwner) {
  fs::path path;
  {
    TemporaryFile first("moved", textBytes("data"));
    path = first.getPath();
    TemporaryFile second(std::move(first));
    // The moved-from object reports an empty path, so only the new owner deletes the file.
    EXPECT_TRUE(first.getPath().empty());
    EXPECT_EQ(second.getPath(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TemporaryFileTest, NameWithASlashIsRefused) {
  try {
    // "../escape" would land outside TMPDIR; the checks below show that nothing was written in
    // either place.
    TemporaryFile file("../escape", textBytes("x"));
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
  }
  EXPECT_TRUE(directoryIsEmpty());
  EXPECT_FALSE(fs::exists(directory.parent_path() / "escape"));
}

TEST_F(TemporaryFileTest, TmpdirThatIsNoDirectoryFails) {
  setenv("TMPDIR", (directory / "missing").c_str(), 1);
  // A TMPDIR that does not exist throws std::filesystem's error, not an ApiError.
  EXPECT_THROW(TemporaryFile("x", textBytes("x")), fs::filesystem_error);
}

/// Runs in a death-test child: a file-size limit makes the write fail part
/// way, and the half-written file must be gone with the exception.
[[noreturn]] void writeBeyondFileSizeLimit(const fs::path& directory) {
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
  // process.
  std::signal(SIGXFSZ, SIG_IGN);
  // A soft and hard limit of 16 bytes, far below the 4096 bytes that are written.
  rlimit limit{16, 16};
  setrlimit(RLIMIT_FSIZE, &limit);
  std::string contents(4096, 'x');
  try {
    TemporaryFile file("big", textBytes(contents));
  } catch (const ApiError& error) {
    bool expected = error.code == cudaErrorOperatingSystem &&
                    std::string(error.what()).rfind("Could not write to temporary file.: ", 0) == 0;
    // _Exit skips destructors in the forked child; exit code 0 needs the right error code, the
    // message prefix and an empty directory.
    std::_Exit(expected && fs::is_empty(directory) ? 0 : 1);
  }
  // Exit code 2 reports that no exception was thrown at all.
  std::_Exit(2);
}

TEST_F(TemporaryFileTest, FailedWriteRemovesTheFile) {
  // The empty pattern accepts any standard-error output, so only the exit code is checked.
  EXPECT_EXIT(writeBeyondFileSizeLimit(directory), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quorvane

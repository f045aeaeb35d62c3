/*
 * Exercises the runtime's shared-object loader: finding the runtime library's own path, loading a
 * named library from a given directory, falling back to the loader's search for the versioned
 * ".so.0" name, and the errors when a file in that directory is broken or no file is found. Each
 * test gets a fresh mkdtemp directory that stands for the directory beside the runtime, and
 * TearDown removes it. The marker helper looks up the test library's exported function on the
 * returned handle, so the value 4242 shows that the intended library was loaded.
 */
#include "foundation/shared_object.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <veldo/exception.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using ApiError = veldo::ErrorCodeException<cudaError>;

/// libqvtest_versioned.so.0 is on LD_LIBRARY_PATH (set by the test's
/// registration); no libqvtest_versioned.so exists anywhere.
class SharedObjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-solib-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the writable buffer from pattern.data() ends up
    // holding the created directory's name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
  }
  void TearDown() override { fs::remove_all(directory); }

  // Returns -1 when the symbol is missing, so a handle to some other library cannot be mistaken
  // for the test library's 4242.
  static int marker(const SharedObjectHandle& handle) {
    auto function = reinterpret_cast<int (*)()>(dlsym(handle.get(), "quorvaneTestLibraryMarker"));
    return function ? function() : -1;
  }

  fs::path directory;
};

TEST_F(SharedObjectTest, OwnLibraryPathIsTheRuntimeLibrary) {
  fs::path path = getOwnLibraryPath();
  EXPECT_EQ(path.filename(), "libquorvane.so");
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(SharedObjectTest, FallsBackToTheVersionedNameThroughTheLoaderSearch) {
  // The directory is empty and no unversioned file exists anywhere, so success here can only come
  // from the loader search finding libqvtest_versioned.so.0 on LD_LIBRARY_PATH.
  SharedObjectHandle handle = loadSharedObjectFrom(directory, "qvtest_versioned");
  ASSERT_TRUE(handle);
  EXPECT_EQ(marker(handle), 4242);
}

TEST_F(SharedObjectTest, LibraryBesideTheRuntimeIsPreferred) {
  // Finds the real file of the versioned library by loading it through the search path and asking
  // dladdr which file holds the marker, then copies it into the directory under the unversioned
  // name.
  void* probe = dlopen("libqvtest_versioned.so.0", RTLD_LAZY);
  ASSERT_NE(probe, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(dlsym(probe, "quorvaneTestLibraryMarker"), &info), 0);
  fs::copy_file(info.dli_fname, directory / "libqvtest_beside.so");
  dlclose(probe);

  SharedObjectHandle handle = loadSharedObjectFrom(directory, "qvtest_beside");
  ASSERT_TRUE(handle);
  EXPECT_EQ(marker(handle), 4242);
}

TEST_F(SharedObjectTest, BrokenLibraryBesideTheRuntimeFailsWithoutFallback) {
  // A broken file shadows the loadable libqvtest_versioned.so.0.
  std::ofstream(directory / "libqvtest_versioned.so") << "not an ELF file";
  // The broken file is found first and fails to open, and the expected error names it, so the
  // loadable .so.0 on the search path is never tried.
  try {
    loadSharedObjectFrom(directory, "qvtest_versioned");
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    std::string prefix =
        "Cannot load shared object: " + (directory / "libqvtest_versioned.so").string() + " : ";
    // rfind(prefix, 0) == 0 is a starts-with test; the dlopen reason after " : " is not compared.
    EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
  }
}

TEST_F(SharedObjectTest, MissingLibraryNamesTheUnversionedFile) {
  try {
    loadSharedObjectFrom(directory, "qvtest_missing");
    FAIL() << "expected an exception";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.code, cudaErrorInitializationError);
    // The message names the unversioned file first and also mentions the versioned name that was
    // searched.
    EXPECT_THAT(error.what(),
                ::testing::StartsWith("Cannot find shared object: libqvtest_missing.so : "));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("libqvtest_missing.so.0"));
  }
}

} // namespace
} // namespace quorvane

/*
 * Creates a uniquely named file in the system temporary directory, fills it with the given bytes
 * and owns its path until release, destruction or a move. The constructor writes and closes the
 * file before it lets the removal guard keep it, so a throw at any step unlinks the half-made
 * file. `release` deletes the file, or only reports its path on stderr while VELDO_KEEP_TMP_FILES
 * is set. Moves hand the path over and clear it in the source, so a moved-from object removes
 * nothing.
 */
#include <quorvane/temporary_file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/api_error.h"
#include "foundation/environment.h"
#include "foundation/file_descriptor.h"
#include "foundation/os_error.h"

namespace quorvane {
namespace {

/// Removes a file that was created but could not be filled: nobody owns it
/// yet, and a half-written input must not be left for anyone to find.
class RemoveUnlessKept {
public:
  explicit RemoveUnlessKept(const std::string& file) : file(file) {}
  RemoveUnlessKept(const RemoveUnlessKept&) = delete;
  RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
  ~RemoveUnlessKept() {
    if (!kept) unlink(file.c_str());
  }
  void keep() { kept = true; }

private:
  // A reference: the guard must not outlive the string it names; in the constructor `file` is
  // declared before the guard, so it is destroyed after it.
  const std::string& file;
  bool kept = false;
};

// `write` may take fewer bytes than asked, so the loop resumes at `written`; EINTR retries, and a
// zero result throws so the loop cannot spin forever.
void writeAll(const FileDescriptor& fd, std::span<const std::byte> contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    ssize_t result = write(fd.get(), contents.data() + written, contents.size() - written);
    if (result < 0) {
      if (errno == EINTR) continue;
      throwErrno(cudaErrorOperatingSystem, "Could not write to temporary file.");
    }
    if (result == 0)
      throw ApiError(cudaErrorOperatingSystem, "%s",
                     "Unexpected end of file writing to temporary file.");
    written += static_cast<std::size_t>(result);
  }
}

} // namespace

TemporaryFile::TemporaryFile(const char* name, std::span<const std::byte> contents) {
  // The name becomes part of a path; a separator would place the file
  // outside the temporary directory.
  if (!name || std::strchr(name, '/'))
    throw ApiError(cudaErrorInvalidValue, "Invalid temporary file name \"%s\": it contains '/'.",
                   name ? name : "(null)");
  std::filesystem::path directory = std::filesystem::temp_directory_path();
  // With name "kernel" the template becomes "<temp dir>/quorvane_kernel-XXXXXX"; mkostemp replaces
  // the Xs in place, hence `file.data()`.
  std::string file = (directory / ("quorvane_" + std::string(name) + "-XXXXXX")).string();
  FileDescriptor fd(mkostemp(file.data(), O_CLOEXEC));
  if (!fd.isOpen()) throwErrno(cudaErrorOperatingSystem, "Could not create temporary file.");

  RemoveUnlessKept removal(file);
  writeAll(fd, contents);
  while (fd.close() != 0)
    if (errno != EINTR) throwErrno(cudaErrorOperatingSystem, "Could not close temporary file.");
  // Kept only once the close succeeded.
  removal.keep();
  // Set last, so a constructor that throws leaves nothing for `release`.
  path = std::move(file);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path(std::move(other.path)) {
  other.path.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  // Without this check a self-move would delete the file, then take back the cleared path.
  if (this != &other) {
    release();
    path = std::move(other.path);
    other.path.clear();
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { release(); }

void TemporaryFile::release() noexcept {
  if (path.empty()) return;
  if (getEnvBool("VELDO_KEEP_TMP_FILES", false)) {
    std::fprintf(stderr, "libquorvane keeping temporary file %s\n", path.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  path.clear();
}

} // namespace quorvane

#include "code/modules/whole_file.h"

#include <fstream>
#include <system_error>

namespace quorvane {

std::vector<std::byte> readWholeFile(const std::filesystem::path& path) {
  std::ifstream file;
  file.exceptions(std::ios::failbit | std::ios::badbit);
  // A directory or device opens, but has no size to take from its end
  // position (a directory's is a huge offset, a pipe's blocks): only a
  // regular file is read, anything else fails as a file that does not open.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) file.setstate(std::ios::failbit);
  file.open(path, std::ios::binary | std::ios::ate);
  std::streamsize size = file.tellg();
  file.seekg(0);
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), size);
  return bytes;
}

} // namespace quorvane

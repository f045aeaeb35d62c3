// A temporary directory tree laid out as an installation, for toolchain
// discovery: files, executable stand-in tools and symbolic links.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quorvane::test {

class InstallTree {
public:
  InstallTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-tree-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  InstallTree(const InstallTree&) = delete;
  InstallTree& operator=(const InstallTree&) = delete;
  ~InstallTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }

  /// Creates `relative` with `contents`, its directories too; executable.
  std::filesystem::path file(const std::string& relative, const std::string& contents = "") {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  /// Creates the link `relative` pointing at `target` (taken as given).
  std::filesystem::path link(const std::string& relative, const std::filesystem::path& target) {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }

  /// P/lib/libquorvane.so and P/llvm/bin/tessacc under the prefix `prefix`,
  /// with every tool beside the compiler unless `withTools` is false.
  std::filesystem::path installation(const std::string& prefix, bool withTools = true) {
    file(prefix + "/llvm/bin/tessacc");
    if (withTools)
      for (const char* tool : {"llc", "llvm-dis", "llvm-link", "opt", "llvm-symbolizer"})
        file(prefix + "/llvm/bin/" + tool);
    return file(prefix + "/lib/libquorvane.so");
  }

private:
  std::filesystem::path root_;
};

} // namespace quorvane::test

#include "precompiled_prelude.h"

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/VirtualFileSystem.h>

#include "child_process.h"
#include "driver_interface.h"

namespace tessacc {
namespace fs = std::filesystem;

namespace {

struct PreludeFiles {
  fs::path header;
  /// The setup arguments it was built for, each followed by a NUL.
  fs::path key;
  /// The names by which what it includes or probes for could be found,
  /// one a line.
  fs::path names;
};

PreludeFiles preludeFiles(const fs::path& prefix, std::string_view arch) {
  fs::path directory = prefix / "lib" / "tessacc";
  std::string stem = "prelude-" + std::string(arch);
  return {directory / (stem + ".pch"), directory / (stem + ".key"), directory / (stem + ".names")};
}

/// The setup without its include directories, which are checked by what
/// they hold instead (precompiledPreludeArguments).
std::string keyOf(const std::vector<std::string>& setup) {
  std::string key;
  for (const std::string& argument : setup) {
    if (argument.starts_with("-I")) continue;
    key += argument;
    key += '\0';
  }
  return key;
}

std::string baseName(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

/// The files a dependency file in make's syntax lists after its target.
std::vector<std::string> dependencyFiles(std::string_view text) {
  std::vector<std::string> files;
  std::string file;
  for (std::size_t i = text.find(": "); i != std::string_view::npos && i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
      file += text[++i];
    } else if (c == ' ' || c == '\n' || c == '\\' || c == ':') {
      if (!file.empty()) files.push_back(std::move(file));
      file.clear();
    } else {
      file += c;
    }
  }
  if (!file.empty()) files.push_back(std::move(file));
  return files;
}

/// The directories clang searches for included files, from the search
/// list it prints with -v, as it names them (so that a file found in one
/// is named by the directory's path, a slash and the include's spelling).
std::vector<std::string> searchDirectories(const std::string& verbose) {
  std::vector<std::string> directories;
  std::istringstream lines(verbose);
  bool listing = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("#include ") && line.ends_with(" search starts here:")) {
      listing = true;
    } else if (line == "End of search list.") {
      break;
    } else if (listing && line.starts_with(" ")) {
      for (std::string_view kind : {" (framework directory)", " (headermap)"})
        if (line.ends_with(kind)) line.resize(line.size() - kind.size());
      directories.push_back(line.substr(1));
    }
  }
  return directories;
}

/// Adds every name by which an include could have led to `file`: its path
/// below the outermost search directory holding it (the whole path where
/// none does), and each tail of that path (a second include of the same
/// file, skipped for its guard, may have spelled it so) down to its base
/// name.
void addSpellings(const std::string& file, const std::vector<std::string>& directories,
                  std::set<std::string>& names) {
  std::optional<std::string_view> below;
  for (const std::string& directory : directories)
    if (file.size() > directory.size() + 1 && file.starts_with(directory) && file[directory.size()] == '/' &&
        (!below || file.size() - directory.size() - 1 > below->size()))
      below = std::string_view(file).substr(directory.size() + 1);
  const std::string_view path = below.value_or(file);
  for (std::size_t start = 0;;) {
    if (start < path.size() && path[start] != '/') names.insert(std::string(path.substr(start)));
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

/// Adds the names of the headers `source` asks __has_include (or
/// __has_include_next) about, as spelled and by base name: a header of
/// such a name in an include directory or mounted would change the answer.
void addProbedNames(std::string_view source, std::set<std::string>& names) {
  for (std::size_t at = source.find("__has_include"); at != std::string_view::npos;
       at = source.find("__has_include", at + 1)) {
    std::size_t open = source.find_first_of("<\"\n", at);
    if (open == std::string_view::npos || source[open] == '\n') continue;
    std::size_t close = source.find(source[open] == '<' ? '>' : '"', open + 1);
    if (close == std::string_view::npos) continue;
    std::string_view spelled = source.substr(open + 1, close - open - 1);
    names.insert(std::string(spelled));
    names.insert(baseName(spelled));
  }
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

/// The name of a file the overlays mount that is among `names`; "" when none
/// is. A directory mapped as a whole could hold any name.
std::string mountedPreludeName(const std::vector<std::string>& overlays, const std::set<std::string>& names) {
  using Redirecting = llvm::vfs::RedirectingFileSystem;
  for (const std::string& overlay : overlays) {
    auto buffer = llvm::MemoryBuffer::getFile(overlay);
    if (!buffer) return "(unreadable overlay " + overlay + ")";
    std::unique_ptr<Redirecting> mounts = Redirecting::create(
        std::move(*buffer), [](const llvm::SMDiagnostic&, void*) {}, overlay, nullptr, llvm::vfs::getRealFileSystem());
    if (!mounts) return "(malformed overlay " + overlay + ")";
    std::vector<Redirecting::Entry*> pending;
    for (llvm::StringRef root : mounts->getRoots())
      if (auto found = mounts->lookupPath(root)) pending.push_back(found->E);
    while (!pending.empty()) {
      Redirecting::Entry* entry = pending.back();
      pending.pop_back();
      if (auto* directory = llvm::dyn_cast<Redirecting::DirectoryEntry>(entry)) {
        for (auto child = directory->contents_begin(); child != directory->contents_end(); ++child)
          pending.push_back(child->get());
      } else if (llvm::isa<Redirecting::DirectoryRemapEntry>(entry)) {
        return entry->getName().str() + "/";
      } else if (names.contains(entry->getName().str())) {
        return entry->getName().str();
      }
    }
  }
  return {};
}

/// A file of one of the command line's include directories that an include
/// of the prelude could find there, ahead of the installation's headers
/// and the system's, in place of what it found; "" when none. Directories
/// that exist nowhere on disk hold only what the overlays mount there.
std::string headerInIncludeDirectory(const std::vector<std::string>& setup, const std::set<std::string>& names) {
  for (const std::string& argument : setup) {
    if (!argument.starts_with("-I")) continue;
    const fs::path directory = argument.substr(2);
    std::error_code ignored;
    if (!fs::is_directory(directory, ignored)) continue;
    for (const std::string& name : names)
      if (fs::exists(directory / name, ignored)) return (directory / name).string();
  }
  return {};
}

} // namespace

Compilation defaultRuntimeCompilation(std::string_view arch, std::string_view cudaPath) {
  Compilation compilation;
  compilation.arch = arch;
  compilation.cudaPath = cudaPath;
  compilation.linkTimeOptimization = true;
  for (const char* macro : runtimeCompilationMacros) compilation.clangOptions.emplace_back(macro);
  return compilation;
}

void precompilePrelude(const Compilation& compilation, const Installation& installation) {
  ClangCommand command = clangCommand(compilation, installation);
  PreludeFiles files = preludeFiles(installation.prefix, compilation.arch);
  fs::create_directories(files.header.parent_path());
  std::string building = files.header.string() + ".new";
  std::string dependencies = files.header.string() + ".d";
  std::vector<std::string> arguments = command.setup;
  // -v: the search list, whose directories the names of what the prelude
  // includes are taken relative to.
  arguments.insert(arguments.end(),
                   {"-v", "-Xclang", "-fvalidate-ast-input-files-content", "-Xclang", "-emit-pch", "-emit-llvm", "-c",
                    "-o", building, "-Xclang", "-dependency-file", "-Xclang", dependencies, "-Xclang", "-MT",
                    "-Xclang", "prelude", "-Xclang", "-sys-header-deps",
                    (installation.prefix / "include" / "tessacc" / "prelude.h").string()});
  TemporaryPath errors;
  if (run(arguments, {nullptr, &errors.path()}) != 0) {
    std::string text = readFile(errors.path());
    std::size_t error = text.find("error: ");
    std::string first = error == std::string::npos ? text : text.substr(error, text.find('\n', error) - error);
    throw std::runtime_error("no precompiled prelude for " + compilation.arch + ": the device headers do not compile (" +
                             first + ")");
  }
  const std::vector<std::string> directories = searchDirectories(readFile(errors.path()));
  std::set<std::string> names;
  for (const std::string& file : dependencyFiles(readFile(dependencies))) {
    addSpellings(file, directories, names);
    addProbedNames(readFile(file), names);
  }
  fs::remove(dependencies);
  std::string lines;
  for (const std::string& name : names) lines += name + "\n";
  writeFile(files.names, lines);
  writeFile(files.key, keyOf(command.setup));
  fs::rename(building, files.header);
}

std::vector<std::string> precompiledPreludeArguments(const ClangCommand& command, const Compilation& compilation,
                                                     const Installation& installation, std::string& whyNot) {
  PreludeFiles files = preludeFiles(installation.prefix, compilation.arch);
  std::error_code error;
  if (!fs::exists(files.header, error)) {
    whyNot = "the installation has none for " + compilation.arch;
    return {};
  }
  if (readFile(files.key.string()) != keyOf(command.setup)) {
    whyNot = "it was built for other options";
    return {};
  }
  std::set<std::string> names;
  std::istringstream lines(readFile(files.names.string()));
  for (std::string name; std::getline(lines, name);) names.insert(name);
  if (names.empty()) {
    whyNot = "the names of what it includes are missing";
    return {};
  }
  if (std::string name = mountedPreludeName(compilation.overlays, names); !name.empty()) {
    whyNot = "the program's header " + name + " could stand for one it includes";
    return {};
  }
  if (std::string header = headerInIncludeDirectory(command.setup, names); !header.empty()) {
    whyNot = "the header " + header + " could stand for one it includes";
    return {};
  }
  // clang checks every file the prelude read, system headers included, by
  // content where the time differs.
  return {"-Xclang", "-fmodules-validate-system-headers", "-Xclang", "-fvalidate-ast-input-files-content",
          "-include-pch", files.header.string()};
}

} // namespace tessacc

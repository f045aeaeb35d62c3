#include "unit_id.h"

#include <cstdint>
#include <cstdio>

#include <llvm/Support/MD5.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/VirtualFileSystem.h>

#include "child_process.h"

namespace tessacc {
namespace {

std::string hexadecimal(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string seedHash(std::string_view seed) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : seed) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hexadecimal(hash);
}

/// Pieces of text, each led by its length so that no two sequences of
/// pieces read alike.
class Digest {
public:
  void add(std::string_view piece) {
    const std::uint64_t size = piece.size();
    md5_.update(llvm::ArrayRef(reinterpret_cast<const std::uint8_t*>(&size), sizeof size));
    md5_.update(llvm::StringRef(piece.data(), piece.size()));
  }
  std::string finish() {
    llvm::MD5::MD5Result result;
    md5_.final(result);
    return hexadecimal(result.low());
  }

private:
  llvm::MD5 md5_;
};

void ignoreDiagnostic(const llvm::SMDiagnostic&, void*) {}

/// What `overlay` mounts: each mounted name with the bytes of its file (a
/// mounted directory with its path). An overlay that cannot be read counts
/// by its own path; clang refuses it anyway.
void addMounted(Digest& digest, const std::string& overlay) {
  llvm::ErrorOr<std::unique_ptr<llvm::MemoryBuffer>> text = llvm::MemoryBuffer::getFile(overlay);
  std::unique_ptr<llvm::vfs::RedirectingFileSystem> files;
  if (text)
    files = llvm::vfs::RedirectingFileSystem::create(std::move(*text), ignoreDiagnostic, overlay, nullptr,
                                                     llvm::vfs::getRealFileSystem());
  if (!files) {
    digest.add(overlay);
    return;
  }
  llvm::SmallVector<llvm::vfs::YAMLVFSEntry> entries;
  llvm::vfs::collectVFSEntries(*files, entries);
  digest.add(std::to_string(entries.size()));
  for (const llvm::vfs::YAMLVFSEntry& entry : entries) {
    digest.add(entry.VPath);
    digest.add(entry.IsDirectory ? entry.RPath : readFile(entry.RPath));
  }
}

} // namespace

std::string unitId(const Compilation& compilation, std::string_view source) {
  if (!compilation.randomSeed.empty()) return seedHash(compilation.randomSeed);
  Digest digest;
  digest.add(std::to_string(compilation.identity.size()));
  for (const std::string& argument : compilation.identity) digest.add(argument);
  digest.add(std::to_string(compilation.overlays.size()));
  for (const std::string& overlay : compilation.overlays) addMounted(digest, overlay);
  digest.add(source);
  return digest.finish();
}

} // namespace tessacc

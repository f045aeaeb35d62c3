// Finding the toolchain in installation trees: the compiler below the
// library's resolved prefix, the tools beside it or beside a target of its
// link chain, the bitcode libraries below the prefix the loader named.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <quorvane/toolchain.h>

#include "../expect_code_error.h"
#include "install_tree.h"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// In a plain installation every tool sits beside the compiler in p/llvm/bin, the prefix and root
// both come out as p, and with no bitcode libraries the architecture list is empty.
TEST(ToolchainDiscovery, FindsEverythingInAPlainInstallation) {
  InstallTree tree;
  fs::path library = tree.installation("p");
  Toolchain toolchain(library);
  fs::path bin = tree.root() / "p/llvm/bin";
  EXPECT_EQ(toolchain.compiler, bin / "tessacc");
  EXPECT_EQ(toolchain.llc, bin / "llc");
  EXPECT_EQ(toolchain.llvmDis, bin / "llvm-dis");
  EXPECT_EQ(toolchain.llvmLink, bin / "llvm-link");
  EXPECT_EQ(toolchain.opt, bin / "opt");
  EXPECT_EQ(toolchain.llvmSymbolizer, bin / "llvm-symbolizer");
  EXPECT_EQ(toolchain.installPrefix, tree.root() / "p");
  EXPECT_EQ(toolchain.installRoot, toolchain.installPrefix);
  EXPECT_TRUE(toolchain.architectures.empty());
}

// The library path is a link into another installation. The compiler is looked up under the link's
// target, but the prefix and bitcode libraries come from the path as given, so only gfx1100 is
// listed and real's gfx906 is not.
TEST(ToolchainDiscovery, ALinkedLibrarySearchesTheCompilerFromItsTarget) {
  InstallTree tree;
  fs::path real = tree.installation("real");
  fs::path linked = tree.link("other/lib/libquorvane.so", real);
  tree.file("other/lib/libquorvane_gfx1100.bc");
  tree.file("real/lib/libquorvane_gfx906.bc");
  Toolchain toolchain(linked);
  EXPECT_EQ(toolchain.compiler, tree.root() / "real/llvm/bin/tessacc");
  EXPECT_EQ(toolchain.installPrefix, tree.root() / "other");
  EXPECT_THAT(toolchain.architectures, ElementsAre("gfx1100"));
}

// Tools are looked for beside each file along the compiler's link chain. opt turns up beside the
// first target, middle/tessacc; llc turns up only beside the last, whose relative target resolves
// against middle to <root>/llvm/bin.
TEST(ToolchainDiscovery, ToolsAreFoundBesideAnyTargetOfTheCompilersLinkChain) {
  InstallTree tree;
  fs::path library = tree.installation("p", false);
  fs::remove(tree.root() / "p/llvm/bin/tessacc");
  // tessacc -> <root>/middle/tessacc (absolute) -> ../llvm/bin/tessacc (relative)
  tree.file("llvm/bin/tessacc");
  tree.link("middle/tessacc", "../llvm/bin/tessacc");
  tree.link("p/llvm/bin/tessacc", tree.root() / "middle/tessacc");
  tree.file("middle/opt");
  for (const char* tool : {"llc", "llvm-dis", "llvm-link", "opt", "llvm-symbolizer"})
    tree.file(std::string("llvm/bin/") + tool);
  Toolchain toolchain(library);
  // The compiler path is kept as found, without resolving the link.
  EXPECT_EQ(toolchain.compiler, tree.root() / "p/llvm/bin/tessacc");
  EXPECT_EQ(toolchain.opt, tree.root() / "middle/opt");
  // Compared against the canonical root because the relative link is followed through the real
  // file system path.
  EXPECT_EQ(toolchain.llc, fs::canonical(tree.root()) / "llvm/bin/llc");
}

TEST(ToolchainDiscovery, AMissingCompilerOrToolIsNamed) {
  InstallTree tree;
  // A bare library file with no installation tree around it.
  fs::path noCompiler = tree.file("a/lib/libquorvane.so");
  EXPECT_EQ(codeErrorOf([&] { Toolchain{noCompiler}; }),
            (CodeError{221, "VELDO-rtc could not find the compiler. Was VELDO installed correctly?"}));

  fs::path library = tree.installation("b");
  // With only llvm-link gone, the error names that tool and the compiler path it searched from.
  fs::remove(tree.root() / "b/llvm/bin/llvm-link");
  std::string compiler = (tree.root() / "b/llvm/bin/tessacc").string();
  EXPECT_EQ(codeErrorOf([&] { Toolchain{library}; }),
            (CodeError{221, "Could not find tool llvm-link from compiler \"" + compiler + "\"."}));

  // A link chain whose targets lack the tool names the first link.
  fs::path linked = tree.installation("c", false);
  fs::remove(tree.root() / "c/llvm/bin/tessacc");
  // Only tessacc exists in elsewhere, so no tool sits beside any target, and the error names c's
  // link rather than its target.
  tree.link("c/llvm/bin/tessacc", tree.file("elsewhere/tessacc"));
  std::string linkedCompiler = (tree.root() / "c/llvm/bin/tessacc").string();
  EXPECT_EQ(codeErrorOf([&] { Toolchain{linked}; }),
            (CodeError{221, "Could not find tool llc from compiler \"" + linkedCompiler + "\"."}));
}

TEST(ToolchainDiscovery, ACycleOfLinksEndsWithAnError) {
  InstallTree tree;
  fs::path library = tree.installation("p", false);
  fs::remove(tree.root() / "p/llvm/bin/tessacc");
  // The compiler is a link into a two-link loop that never reaches a file.
  tree.link("p/llvm/bin/tessacc", tree.root() / "loop/a");
  tree.link("loop/a", tree.root() / "loop/b");
  tree.link("loop/b", tree.root() / "loop/a");
  // The compiler's own status already fails to resolve: a file system error.
  EXPECT_THROW(Toolchain{library}, fs::filesystem_error);
}

// Only files named libquorvane_<arch>.bc count. The .so and .bc.old files are skipped, the one in
// lib/deeper is found, and a link counts under its own name. Byte order puts "gfx1030" and
// "gfx1100" before "gfx906" because '1' sorts before '9'.
TEST(ToolchainDiscovery, BitcodeLibrariesAreListedInByteOrderAtAnyDepth) {
  InstallTree tree;
  fs::path library = tree.installation("p");
  tree.file("p/lib/libquorvane_gfx906.bc");
  tree.file("p/lib/deeper/libquorvane_gfx1030.bc");
  tree.file("p/lib/libquorvane_gfx906.so");
  tree.file("p/lib/libquorvane_gfx90a.bc.old");
  tree.link("p/lib/libquorvane_gfx1100.bc", tree.root() / "p/lib/libquorvane_gfx906.bc");
  EXPECT_THAT(Toolchain(library).architectures, ElementsAre("gfx1030", "gfx1100", "gfx906"));
}

// Each name is looked for in every PATH directory before the next name is tried, so "first" in two
// wins over "second" in one.
TEST(ToolchainDiscovery, SearchPathTakesNamesBeforeDirectories) {
  InstallTree tree;
  tree.file("one/second");
  tree.file("two/first");
  // PATH is saved here and restored at the end; a failed EXPECT does not stop the test, so the
  // restore still runs.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string path = (tree.root() / "one").string() + ":" + (tree.root() / "two").string();
  setenv("PATH", path.c_str(), 1);
  const char* names[] = {"first", "second"};
  EXPECT_EQ(searchExecutablePath(names, 2), tree.root() / "two/first");
  EXPECT_EQ(searchExecutablePath(names + 1, 1), tree.root() / "one/second");
  // A count of zero searches no names and gives an empty path.
  EXPECT_EQ(searchExecutablePath(names, 0), fs::path());
  setenv("PATH", "", 1);
  // An empty PATH offers no directories, so nothing is found.
  EXPECT_EQ(searchExecutablePath(names, 2), fs::path());
  setenv("PATH", saved.c_str(), 1);
}

} // namespace
} // namespace quorvane::test

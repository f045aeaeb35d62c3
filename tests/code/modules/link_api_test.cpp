// The link entry points: inputs packed into one image, refusals, and logs
// delivered when the link goes.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>

#include "../elf_writer.h"
#include "code/modules/unnamed_archive.h"
#include "scratch_folder.h"

namespace quorvane::test {
namespace {

// Builds an ELF with one allocated, executable .text section holding `payload` bytes of 0x11, so
// that inputs of different payloads differ in size.
Bytes elfOf(std::size_t payload) {
  ElfWriter writer;
  writer.addSection(".text", elf::sectionProgBits, elf::flagAlloc | elf::flagExec, Bytes(payload, std::byte{0x11}));
  return writer.build();
}

// Copies the image the link returns into Bytes so that it can be compared with an expected byte
// vector.
Bytes imageOf(void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::byte*>(data);
  return {bytes, bytes + size};
}

TEST(LinkApi, OneInputCompletesToItsOwnBytes) {
  CUlinkState state = nullptr;
  ASSERT_EQ(cuLinkCreate(0, nullptr, nullptr, &state), CUDA_SUCCESS);
  Bytes elf = elfOf(100);
  // Adds 64 zero bytes after the ELF; since the completed image must equal the unpadded ELF, the
  // link keeps only the ELF's own extent of the data it is given.
  Bytes padded = elf;
  padded.resize(elf.size() + 64);
  ASSERT_EQ(cuLinkAddData(state, CU_JIT_INPUT_CUBIN, padded.data(), padded.size(), "a", 0, nullptr, nullptr),
            CUDA_SUCCESS);
  void* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(cuLinkComplete(state, &image, &size), CUDA_SUCCESS);
  EXPECT_EQ(imageOf(image, size), elf);
  EXPECT_EQ(cuLinkDestroy(state), CUDA_SUCCESS);
}

TEST(LinkApi, SeveralInputsCompleteToAnArchiveOnce) {
  CUlinkState state = nullptr;
  ASSERT_EQ(cuLinkCreate_v2(0, nullptr, nullptr, &state), CUDA_SUCCESS);
  Bytes first = elfOf(100), second = elfOf(200);
  ASSERT_EQ(cuLinkAddData_v2(state, CU_JIT_INPUT_CUBIN, first.data(), first.size(), nullptr, 0, nullptr, nullptr),
            CUDA_SUCCESS);
  // The file is removed as soon as it has been added, so the completion below can only succeed if
  // the link has already read the file's contents.
  auto path = std::filesystem::temp_directory_path() / "quorvane-link-input.o";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(second.data()), second.size());
  ASSERT_EQ(cuLinkAddFile_v2(state, CU_JIT_INPUT_OBJECT, path.c_str(), 0, nullptr, nullptr), CUDA_SUCCESS);
  std::filesystem::remove(path);

  void* image = nullptr;
  size_t size = 0;
  ASSERT_EQ(cuLinkComplete(state, &image, &size), CUDA_SUCCESS);
  // Going by this expectation, the archive has a 16-byte header and 8 bytes ahead of each element;
  // with two inputs of sizes F and S that makes 32 + F + S.
  EXPECT_EQ(size, 16 + (8 + first.size()) + (8 + second.size()));
  std::vector<std::span<const std::byte>> elements{first, second};
  EXPECT_EQ(imageOf(image, size), writeUnnamedArchive(elements));
  // A second completion returns the same pointer and size, so the image is built once and kept by
  // the link state.
  void* again = nullptr;
  size_t againSize = 0;
  ASSERT_EQ(cuLinkComplete(state, &again, &againSize), CUDA_SUCCESS);
  EXPECT_EQ(again, image);
  EXPECT_EQ(againSize, size);
  // Once the link has been completed, adding any further input is refused with
  // CUDA_ERROR_NOT_PERMITTED.
  EXPECT_EQ(cuLinkAddData(state, CU_JIT_INPUT_CUBIN, first.data(), first.size(), nullptr, 0, nullptr, nullptr),
            CUDA_ERROR_NOT_PERMITTED);
  EXPECT_EQ(cuLinkDestroy(state), CUDA_SUCCESS);
}

// Null handles and a missing output pointer are refused with CUDA_ERROR_INVALID_VALUE, but
// destroying a null link succeeds. A missing file gives CUDA_ERROR_UNKNOWN, and null data with a
// nonzero size is refused.
TEST(LinkApi, RefusalsNameTheirArgument) {
  CUlinkState state = nullptr;
  EXPECT_EQ(cuLinkCreate(0, nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuLinkAddData(nullptr, CU_JIT_INPUT_CUBIN, nullptr, 0, nullptr, 0, nullptr, nullptr),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuLinkComplete(nullptr, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuLinkDestroy(nullptr), CUDA_SUCCESS);
  ASSERT_EQ(cuLinkCreate(0, nullptr, nullptr, &state), CUDA_SUCCESS);
  const ScratchFolder scratch;
  EXPECT_EQ(cuLinkAddFile(state, CU_JIT_INPUT_OBJECT, scratch.missing("input.o").c_str(), 0, nullptr, nullptr),
            CUDA_ERROR_UNKNOWN);
  EXPECT_EQ(cuLinkAddData(state, CU_JIT_INPUT_CUBIN, nullptr, 8, nullptr, 0, nullptr, nullptr),
            CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuLinkDestroy(state), CUDA_SUCCESS);
}

TEST(LinkApi, EachInputsLogsReachItsBuffersWhenTheLinkGoes) {
  char linkError[32], inputError[32];
  std::memset(linkError, '#', sizeof linkError);
  std::memset(inputError, '#', sizeof inputError);
  // The link uses all three options and takes the optimization level with a null value; the PTX
  // input uses only the first two, giving it its own error buffer and size slot.
  CUjit_option options[] = {CU_JIT_ERROR_LOG_BUFFER, CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES, CU_JIT_OPTIMIZATION_LEVEL};
  void* linkValues[] = {linkError, reinterpret_cast<void*>(std::uintptr_t(sizeof linkError)), nullptr};
  CUlinkState state = nullptr;
  ASSERT_EQ(cuLinkCreate(3, options, linkValues, &state), CUDA_SUCCESS);
  Bytes elf = elfOf(16);
  ASSERT_EQ(cuLinkAddData(state, CU_JIT_INPUT_CUBIN, elf.data(), elf.size(), nullptr, 0, nullptr, nullptr),
            CUDA_SUCCESS);
  void* inputValues[] = {inputError, reinterpret_cast<void*>(std::uintptr_t(sizeof inputError))};
  // Adding this PTX input succeeds because its contents are not examined until completion.
  const char unknown[] = "hello";
  ASSERT_EQ(cuLinkAddData(state, CU_JIT_INPUT_PTX, const_cast<char*>(unknown), sizeof unknown, nullptr, 2, options,
                          inputValues),
            CUDA_SUCCESS);
  // The failed completion keeps the inputs: their logs go with the link.
  EXPECT_EQ(cuLinkComplete(state, nullptr, nullptr), CUDA_ERROR_INVALID_VALUE);
  // The failed completion has not delivered anything yet: the link's buffer still starts with '#'.
  EXPECT_EQ(linkError[0], '#');
  EXPECT_EQ(cuLinkDestroy(state), CUDA_SUCCESS);
  // Destroying the link delivers both empty error logs, each as a lone NUL with its size slot set
  // to 1.
  EXPECT_EQ(linkError[0], '\0');
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(linkValues[1]), 1u);
  EXPECT_EQ(inputError[0], '\0');
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(inputValues[1]), 1u);
}

} // namespace
} // namespace quorvane::test

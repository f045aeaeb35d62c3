/*
 * Checks the driver and runtime error tables against the exported name and text lookups of each
 * API. The expected text for each table entry comes from a per-code exception map when there is
 * one. Otherwise a rule turns the enumerator name into lower-case words and keeps the listed
 * acronyms in capitals. The codes in each table must rise strictly. A few enumerator values are
 * pinned to their names under both APIs. Unknown codes and null output pointers are each checked
 * for the exact answer they get.
 */
#include <cctype>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "device_api/error_tables.h"

namespace {

// The texts follow from the names by one rule each, except for these codes.
const std::map<int, std::string> driverTextExceptions = {
    {0, "cuda success"},
    {1, "cuda error invalid value"},
    {224, "unsupported execution affinity"},
    {225, "unsupported device side sync"},
    {226, "device exception contained by the GPU's error containment capability"},
    {303, "shared object initialization faiLed"},
    {402, "trying to introspect an object in a way that would discard semantically important "
          "information"},
    {704, "peer access already ENabLed"},
    {705, "peer access not ENabLed"},
    {721, "device error while exiting a kernel using tensor memory"},
    {913, "function is not loaded"},
    {916, "error during key rotation"},
    {917, "stream detached from underlying green context"},
    {999, "unknown error"},
};

// Runtime texts that the name rule does not produce, keyed by cudaError_t value. A code shared
// with the driver map can still read differently here, as 225 ends in "synchronization" rather
// than "sync".
const std::map<int, std::string> runtimeTextExceptions = {
    {65, "launch maximum depth exceeded"},
    {66, "launch failed due to unsupported file scope textures"},
    {67, "launch failed due to unsupported file scope surfaces"},
    {68, "syncronization depth exceeded"},
    {224, "unsupported execution affinity"},
    {225, "unsupported device side synchronization"},
    {226, "cuda error contained to the GPU"},
    {304, "error from operating system"},
    {710, "device code assert failure"},
    {718, "invalid program counter"},
    {804, "compatibility not supported on device"},
    {805, "MPS ConnectionFailed"},
    {808, "MPS maximum clients reached"},
    {809, "MPS maximum connections reached"},
    {910, "graph execution update failure"},
    {917, "stream detached from associated green context"},
    {999, "unknown error"},
    {10000, "API failure base"},
};

// Joins the words with single spaces. A word whose upper-case form is in `capitals` is written
// fully upper-case, and every other word is lower-cased, so mixed-case input such as "Ptx" still
// matches "PTX".
std::string joinWords(const std::vector<std::string>& words, const std::set<std::string>& capitals) {
  std::string text;
  for (const std::string& word : words) {
    std::string lower;
    // Each char is cast to unsigned char before tolower/toupper, because a negative char value
    // would be undefined behaviour for them.
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string upper;
    for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!text.empty()) text += ' ';
    text += capitals.count(upper) ? upper : lower;
  }
  return text;
}

/// CUDA_ERROR_NO_BINARY_FOR_GPU -> "no binary for GPU".
std::string driverTextByRule(const std::string& name) {
  // The prefix is stripped by its length alone, so the name must start with "CUDA_ERROR_"; a
  // shorter name makes substr throw std::out_of_range.
  std::string rest = name.substr(std::string("CUDA_ERROR_").size());
  std::vector<std::string> words;
  std::size_t begin = 0;
  // Each underscore closes a word, and the text after the last one is pushed below:
  // "NO_BINARY_FOR_GPU" gives NO, BINARY, FOR, GPU.
  for (std::size_t end; (end = rest.find('_', begin)) != std::string::npos; begin = end + 1)
    words.push_back(rest.substr(begin, end - begin));
  words.push_back(rest.substr(begin));
  // The driver keeps GPU and PC in capitals, which the runtime list below does not.
  return joinWords(words, {"CDP", "ECC", "GPU", "JIT", "MPS", "PC", "PTX", "RPC"});
}

/// cudaErrorECCUncorrectable -> "ECC uncorrectable".
std::string runtimeTextByRule(const std::string& name) {
  // cudaSuccess has no "cudaError" prefix, so it is special-cased and comes out as "success".
  std::string rest = name == "cudaSuccess" ? "Success" : name.substr(std::string("cudaError").size());
  std::vector<std::string> words;
  std::string word;
  // Trace for "ECCUncorrectable": E, C and C append, because no lower-case letter is next to them.
  // At U the next letter 'n' is lower, so "ECC" is closed and "Uncorrectable" starts.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    bool upper = std::isupper(static_cast<unsigned char>(rest[i]));
    bool nextLower = i + 1 < rest.size() && std::islower(static_cast<unsigned char>(rest[i + 1]));
    bool previousLower = i > 0 && std::islower(static_cast<unsigned char>(rest[i - 1]));
    // A word starts at a capital after a lower-case letter, or at the last
    // capital of a run that a lower-case letter follows.
    if (upper && !word.empty() && (previousLower || nextLower)) {
      words.push_back(word);
      word.clear();
    }
    word += rest[i];
  }
  words.push_back(word);
  // GPU and PC are absent here, so a runtime "Gpu" word is written lower-case.
  return joinWords(words, {"CDP", "ECC", "JIT", "MPS", "PTX", "RPC"});
}

TEST(ErrorTables, DriverCodesAscendWithNamesAndTexts) {
  auto table = quorvane::driverErrorTable();
  // Pinning the count makes an added or dropped entry fail at once; ASSERT stops the test before
  // the per-entry checks.
  ASSERT_EQ(table.size(), 102u);
  // Starting at -1 lets code 0 pass the strictly-greater check.
  int previous = -1;
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.code);
    EXPECT_GT(entry.code, previous);
    previous = entry.code;
    auto exception = driverTextExceptions.find(entry.code);
    std::string expected =
        exception != driverTextExceptions.end() ? exception->second : driverTextByRule(entry.name);
    // Null starting values mean that a call which never writes its output shows up as a mismatch
    // in EXPECT_STREQ.
    const char* name = nullptr;
    const char* text = nullptr;
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(entry.code), &name), CUDA_SUCCESS);
    EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(entry.code), &text), CUDA_SUCCESS);
    EXPECT_STREQ(name, entry.name);
    EXPECT_EQ(std::string(text), expected);
  }
}

TEST(ErrorTables, RuntimeCodesAscendWithNamesAndTexts) {
  auto table = quorvane::runtimeErrorTable();
  // The runtime table is pinned to 135 entries, so its size is checked separately from the
  // driver's.
  ASSERT_EQ(table.size(), 135u);
  int previous = -1;
  for (const auto& entry : table) {
    SCOPED_TRACE(entry.code);
    EXPECT_GT(entry.code, previous);
    previous = entry.code;
    auto exception = runtimeTextExceptions.find(entry.code);
    std::string expected = exception != runtimeTextExceptions.end() ? exception->second
                                                                     : runtimeTextByRule(entry.name);
    // The runtime lookups return their strings directly instead of through an output pointer.
    EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(entry.code)), entry.name);
    EXPECT_EQ(std::string(cudaGetErrorString(static_cast<cudaError_t>(entry.code))), expected);
  }
}

// The same numeric value names different enumerators under each API. For example,
// CUDA_ERROR_NO_BINARY_FOR_GPU's value reads as cudaErrorNoKernelImageForDevice through the
// runtime.
TEST(ErrorTables, NamesMatchTheDeclaredEnumerators) {
  struct Case {
    int code;
    const char* driverName;
    const char* runtimeName;
  };
  const Case cases[] = {
      {CUDA_ERROR_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "cudaErrorInvalidValue"},
      {CUDA_ERROR_NO_BINARY_FOR_GPU, "CUDA_ERROR_NO_BINARY_FOR_GPU",
       "cudaErrorNoKernelImageForDevice"},
      {CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE",
       "cudaErrorSetOnActiveProcess"},
      {CUDA_ERROR_STREAM_DETACHED, "CUDA_ERROR_STREAM_DETACHED", "cudaErrorStreamDetached"},
      {cudaErrorUnknown, "CUDA_ERROR_UNKNOWN", "cudaErrorUnknown"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(c.code), &name), CUDA_SUCCESS);
    EXPECT_STREQ(name, c.driverName);
    EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(c.code)), c.runtimeName);
  }
}

// The driver refuses an unknown code with CUDA_ERROR_INVALID_VALUE and writes null to both
// outputs. The runtime instead returns the fixed text "unrecognized error code" for both name and
// string.
TEST(ErrorNames, UnknownCodes) {
  struct Case {
    const char* name;
    int code;
  };
  // Codes known only to the other API, gaps, and values past the tables.
  const Case driverUnknown[] = {{"RuntimeOnly", 9}, {"Gap", 10}, {"Above", 1000}, {"Base", 10000},
                                {"Negative", -1}};
  for (const Case& c : driverUnknown) {
    // Starting from a non-null marker proves that the refusal actively writes null.
    const char* name = "untouched";
    const char* text = "untouched";
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(c.code), &name), CUDA_ERROR_INVALID_VALUE) << c.name;
    EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(c.code), &text), CUDA_ERROR_INVALID_VALUE) << c.name;
    EXPECT_EQ(name, nullptr) << c.name;
    EXPECT_EQ(text, nullptr) << c.name;
  }
  // Code 916 is in the driver table only, and 10001 lies just past the runtime's 10000.
  const Case runtimeUnknown[] = {{"DriverOnly", 916}, {"Gap", 11}, {"AboveBase", 10001}};
  for (const Case& c : runtimeUnknown) {
    EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(c.code)), "unrecognized error code") << c.name;
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(c.code)), "unrecognized error code") << c.name;
  }
}

// A null output pointer is refused even for a known code.
TEST(ErrorNames, NullOutputIsRefused) {
  EXPECT_EQ(cuGetErrorName(CUDA_ERROR_INVALID_VALUE, nullptr), CUDA_ERROR_INVALID_VALUE);
  EXPECT_EQ(cuGetErrorString(CUDA_ERROR_INVALID_VALUE, nullptr), CUDA_ERROR_INVALID_VALUE);
}

} // namespace

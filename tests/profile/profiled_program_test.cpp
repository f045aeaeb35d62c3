// The summary of a real program's profile: this test program runs again as a
// child on the simulated GPU with VELDO_PROFILE set, launching kernels,
// copying and filling from several threads and streams and through a graph,
// and the viewer's summary of what it recorded must agree with what it did.
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "conversion_kernel.h"
#include "subprocess.h"
#include "viewer_run.h"

namespace quorvane::testing {
namespace {

using ::testing::HasSubstr;

constexpr int kernelLaunches = 3;
constexpr int threads = 2;
constexpr std::size_t copySize = 4096;
constexpr int graphLaunches = 2;

/// The lines of the block that follows the line `heading`, up to the next
/// line that starts a block.
std::string blockAfter(const std::string& text, const std::string& heading) {
  std::size_t at = text.find(heading + "\n");
  if (at == std::string::npos) return "(no block " + heading + ")";
  std::istringstream lines(text.substr(at + heading.size() + 1));
  std::string block;
  for (std::string line; std::getline(lines, line) && !line.empty() && line[0] == ' ';) block += line + "\n";
  return block;
}

TEST(ProfiledProgramSummary, AgreesWithWhatTheProgramDid) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("qv_summary_" + std::to_string(::getpid()) + ".profile"))
                         .string();
  ChildResult child = runSelf("ProfiledSummaryChild.*", {{"VELDO_PROFILE", path}});
  expectChildPassed(child);
  ASSERT_FALSE(HasFailure());
  ViewerRun run = runViewer({"summary", "-akq", path});
  std::filesystem::remove(path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;

  // One kernel, launched the same way each time.
  EXPECT_THAT(out, HasSubstr("Number of launches: " + std::to_string(kernelLaunches) + " \n"));
  // Per direction: each thread copied in once and out once.
  std::string in = blockAfter(out, "Device 0 copy: 1D host to device 0");
  EXPECT_THAT(in, HasSubstr("Number of copies: " + std::to_string(threads) + "\n")) << in;
  EXPECT_THAT(in, HasSubstr("Total: " + std::to_string(threads * copySize) + " B\n")) << in;
  std::string outward = blockAfter(out, "Device 0 copy: 1D device 0 to host");
  EXPECT_THAT(outward, HasSubstr("Number of copies: " + std::to_string(threads) + "\n")) << outward;
  // Each thread's fill, and the graph's fill at each launch.
  std::string fills = blockAfter(out, "Device 0 fill: 1D on device 0");
  EXPECT_THAT(fills, HasSubstr("Number of fills: " + std::to_string(threads + graphLaunches) + "\n")) << fills;
  // Calls per API.
  EXPECT_EQ(blockAfter(out, "API calls to cudaGraphLaunch").substr(0, 27), "    Number of calls: 2 \n   ");
  EXPECT_THAT(blockAfter(out, "API calls to cudaMemcpyAsync"), HasSubstr("Number of calls: 4 \n"));
  EXPECT_THAT(blockAfter(out, "API calls to cudaMalloc"), HasSubstr("Number of calls: 3 \n"));
  EXPECT_THAT(blockAfter(out, "API calls to cudaFree"), HasSubstr("Number of calls: 3 \n"));
  EXPECT_THAT(blockAfter(out, "API calls to cudaGraphInstantiate"), ::testing::StartsWith("    Time: "));
}

void copyAndFill(int* failures) {
  std::vector<unsigned char> host(copySize, 1), back(copySize, 0);
  void* device = nullptr;
  cudaStream_t stream = nullptr;
  bool ok = cudaStreamCreate(&stream) == cudaSuccess && cudaMalloc(&device, copySize) == cudaSuccess &&
            cudaMemcpyAsync(device, host.data(), copySize, cudaMemcpyHostToDevice, stream) == cudaSuccess &&
            cudaMemsetAsync(device, 2, copySize, stream) == cudaSuccess &&
            cudaMemcpyAsync(back.data(), device, copySize, cudaMemcpyDeviceToHost, stream) == cudaSuccess &&
            cudaStreamSynchronize(stream) == cudaSuccess && back[copySize - 1] == 2 &&
            cudaFree(device) == cudaSuccess && cudaStreamDestroy(stream) == cudaSuccess;
  if (!ok) ++*failures;
}

QUORVANE_CHILD_TEST(ProfiledSummaryChild, Run) {
  int count = 0;
  ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);

  EXPECT_TRUE(launchConversionKernel(kernelLaunches));

  int failures[threads] = {};
  std::vector<std::thread> workers;
  for (int& failed : failures) workers.emplace_back(copyAndFill, &failed);
  for (std::thread& worker : workers) worker.join();
  for (int failed : failures) EXPECT_EQ(failed, 0);

  void* device = nullptr;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&device, copySize), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(device, 3, copySize, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  for (int launch = 0; launch < graphLaunches; ++launch) ASSERT_EQ(cudaGraphLaunch(exec, stream), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  ASSERT_EQ(cudaFree(device), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

} // namespace
} // namespace quorvane::testing

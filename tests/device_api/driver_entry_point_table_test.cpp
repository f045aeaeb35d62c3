// The driver entry-point table and the five entry points over it: the
// answer for each name by version and per-thread flag, names that only share
// a row's hash, and the frames' argument checks.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cuda.h>
#include <cuda_runtime_api.h>

#include "foundation/api_call.h"
#include "device_api/driver_entry_point_table.h"
#include "logged_messages.h"

namespace {

using veldo::cuda::djb2;
using veldo::cuda::lookupDriverEntryPoint;

// Status values the lookup writes; each case names the one it expects.
constexpr std::uint32_t found = veldo::cuda::driverEntryPointFound;
constexpr std::uint32_t notFound = veldo::cuda::driverEntryPointNotFound;
constexpr std::uint32_t tooOld = veldo::cuda::driverEntryPointVersionTooOld;

/// What pfn holds when the lookup leaves it untouched.
int untouchedMarker;
// No entry point the lookup could hand out lives at this address. A pfn still equal to it proves
// that the lookup did not write pfn.
void* const untouched = &untouchedMarker;

/// The library's export of `name`, null when it has none. Looked up in the
/// library alone: this program defines a table name of its own.
void* exported(const std::string& name) {
  // Computed once. dladdr names the file that defines cuInit, and dlopen with RTLD_NOLOAD returns
  // a handle to that already loaded library without loading it again.
  static void* const library = [] {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&cuInit), &info);
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  // Searching through the library's handle, rather than the global scope, skips this program's own
  // cuGLInit defined below. dlsym gives null when the name is not found there.
  return dlsym(library, name.c_str());
}

// The outputs of one lookup as the call left them.
struct Answer {
  std::uint32_t status;
  void* pfn;
};

Answer lookup(const char* symbol, std::uint32_t version, std::uint64_t flags = 0) {
  // Status 99 and the untouched pfn are values the lookup never produces, so each shows whether
  // that output was written.
  Answer answer{99, untouched};
  // The call must return 0 in every case; not-found and too-old are reported only through status.
  EXPECT_EQ(lookupDriverEntryPoint(symbol, &answer.pfn, version, flags, &answer.status), 0);
  return answer;
}

/// Exports that a table row may hand out but that the library does not
/// define yet; printed once so the list shrinks as they arrive.
std::vector<std::string> pendingExports;

// A linear scan keeps each name once, however many cases reach it.
void notePending(const std::string& name) {
  for (const std::string& known : pendingExports)
    if (known == name) return;
  pendingExports.push_back(name);
}

class PendingExportsReport : public ::testing::Environment {
  // Runs once after all tests, so one line lists every pending export that any case met.
  void TearDown() override {
    if (pendingExports.empty()) return;
    std::printf("%zu entry points of the table are not defined yet:", pendingExports.size());
    for (const std::string& name : pendingExports) std::printf(" %s", name.c_str());
    std::printf("\n");
  }
};
// Registered during static initialization, before the tests run. googletest takes ownership of the
// environment.
const auto* const pendingReport = ::testing::AddGlobalTestEnvironment(new PendingExportsReport);

struct LookupCase {
  const char* name;
  const char* symbol;
  std::uint32_t version;
  std::uint64_t flags;
  /// The export it must give; null when `status` is not found or too old.
  const char* expected;
  // Defaults to found, so only the not-found and too-old cases name a status.
  std::uint32_t status = found;
};

// The flag bit of value 2 asks for the per-thread form: 3 includes it and answers _ptds, while ~2
// has every other bit set and answers the plain name. Per-thread forms start at 7000, so flag 2 at
// 6050 gets the legacy export. Versioned names switch at their thresholds. For example,
// cuCtxCreate answers the plain name below 11040, _v3 from 11040 and _v4 from 12050, and
// cuMemAlloc answers _v2 from 3020 but is too old at 3010.
const LookupCase lookupCases[] = {
    {"VersionedFromItsMinimum", "cuMemAlloc", 3020, 0, "cuMemAlloc_v2"},
    {"BelowTheMinimumLeavesPfnAlone", "cuMemAlloc", 3010, 0, nullptr, tooOld},
    {"PerThreadFrom7000", "cuMemcpy", 7000, 2, "cuMemcpy_ptds"},
    {"PerThreadFlagBelow7000", "cuMemcpy", 6050, 2, "cuMemcpy"},
    {"LegacyStreamFlag", "cuMemcpy", 7000, 1, "cuMemcpy"},
    {"OtherFlagBitsIgnored", "cuMemcpy", 7000, ~std::uint64_t{2}, "cuMemcpy"},
    {"PerThreadBitAmongOthers", "cuMemcpy", 7000, 3, "cuMemcpy_ptds"},
    {"PerThreadAtEveryVersion", "cuGraphLaunch", 10000, 2, "cuGraphLaunch_ptds"},
    {"PerThreadWriteValue", "cuStreamWriteValue32", 8000, 2, "cuStreamWriteValue32_ptds"},
    {"CaptureInfoFirst", "cuStreamGetCaptureInfo", 11000, 0, "cuStreamGetCaptureInfo"},
    {"CaptureInfoSecond", "cuStreamGetCaptureInfo", 11030, 0, "cuStreamGetCaptureInfo_v2"},
    {"CaptureInfoThirdPerThread", "cuStreamGetCaptureInfo", 12030, 2, "cuStreamGetCaptureInfo_v3_ptds"},
    {"CaptureInfoTooOld", "cuStreamGetCaptureInfo", 10000, 0, nullptr, tooOld},
    {"V2CopyLegacyBelow7000", "cuMemcpyHtoD", 6050, 2, "cuMemcpyHtoD_v2"},
    {"V2CopyPerThread", "cuMemcpyHtoD", 7000, 2, "cuMemcpyHtoD_v2_ptds"},
    {"V2FillPerThread", "cuMemsetD2D8", 12090, 2, "cuMemsetD2D8_v2_ptds"},
    {"UnversionedAsyncFillPerThread", "cuMemsetD8Async", 7000, 2, "cuMemsetD8Async_ptds"},
    {"EventRecordBelow7000", "cuEventRecord", 2000, 2, "cuEventRecord"},
    {"ArrayCopyUnversioned", "cuMemcpyAtoH", 3010, 2, "cuMemcpyAtoH"},
    {"ArrayCopyV2", "cuMemcpyAtoH", 3020, 2, "cuMemcpyAtoH_v2"},
    {"ArrayCopyV2PerThread", "cuMemcpyAtoH", 7000, 2, "cuMemcpyAtoH_v2_ptds"},
    {"MemGetInfoBelowThreshold", "cuMemGetInfo", 3010, 0, "cuMemGetInfo"},
    {"MemGetInfoAtThreshold", "cuMemGetInfo", 3020, 0, "cuMemGetInfo_v2"},
    {"PrimaryReleaseBelowThreshold", "cuDevicePrimaryCtxRelease", 10020, 0, "cuDevicePrimaryCtxRelease"},
    {"PrimaryReleaseAtThreshold", "cuDevicePrimaryCtxRelease", 11000, 0, "cuDevicePrimaryCtxRelease_v2"},
    {"GetProcAddressBelowThreshold", "cuGetProcAddress", 11030, 0, "cuGetProcAddress"},
    {"GetProcAddressAtThreshold", "cuGetProcAddress", 12000, 0, "cuGetProcAddress_v2"},
    {"AdviseBelowThreshold", "cuMemAdvise", 12010, 0, "cuMemAdvise"},
    {"AdviseAtThreshold", "cuMemAdvise", 12020, 0, "cuMemAdvise_v2"},
    {"DependenciesAtThreshold", "cuGraphNodeGetDependencies", 12030, 0, "cuGraphNodeGetDependencies_v2"},
    {"PrefetchPerThread", "cuMemPrefetchAsync", 8000, 2, "cuMemPrefetchAsync_ptds"},
    {"PrefetchV2", "cuMemPrefetchAsync", 12020, 0, "cuMemPrefetchAsync_v2"},
    {"PrefetchV2PerThread", "cuMemPrefetchAsync", 12020, 2, "cuMemPrefetchAsync_v2_ptds"},
    {"BeginCaptureFirst", "cuStreamBeginCapture", 10000, 0, "cuStreamBeginCapture"},
    {"BeginCaptureV2PerThread", "cuStreamBeginCapture", 10010, 2, "cuStreamBeginCapture_v2_ptds"},
    {"StreamContextPerThread", "cuStreamGetCtx", 12040, 2, "cuStreamGetCtx_ptds"},
    {"StreamContextV2", "cuStreamGetCtx", 12050, 0, "cuStreamGetCtx_v2"},
    {"CaptureDependenciesV2PerThread", "cuStreamUpdateCaptureDependencies", 12030, 2,
     "cuStreamUpdateCaptureDependencies_v2_ptds"},
    {"ContextCreateThreeArguments", "cuCtxCreate", 11030, 0, "cuCtxCreate"},
    {"ContextCreateWithAffinity", "cuCtxCreate", 11040, 0, "cuCtxCreate_v3"},
    {"ContextCreateWithParameters", "cuCtxCreate", 12050, 0, "cuCtxCreate_v4"},
    {"GraphicsContextCreate", "cuGLCtxCreate", 2000, 0, "cuGLCtxCreate"},
    {"MappedBufferV2WithoutPerThreadForm", "cuGLMapBufferObject", 7000, 2, "cuGLMapBufferObject_v2"},
    {"MappedBufferAsyncPerThread", "cuGLMapBufferObjectAsync", 7000, 2, "cuGLMapBufferObjectAsync_v2_ptds"},
    {"NewerNameAtTheReportedVersion", "cuLogsCurrent", 12090, 0, "cuLogsCurrent"},
    {"NewerNameTooOld", "cuLogsCurrent", 12080, 0, nullptr, tooOld},
    {"NewerNamePerThread", "cuStreamGetDevice", 12080, 2, "cuStreamGetDevice_ptds"},
    {"TextureReferenceAddress", "cuTexRefGetAddress", 3020, 0, "cuTexRefGetAddress_v2"},
    {"TextureObject", "cuTexObjectCreate", 5000, 0, "cuTexObjectCreate"},
    {"TensorMapTiled", "cuTensorMapEncodeTiled", 12000, 0, "cuTensorMapEncodeTiled"},
    {"TensorMapIm2colWide", "cuTensorMapEncodeIm2colWide", 12080, 0, "cuTensorMapEncodeIm2colWide"},
    {"TensorMapIm2colWideTooOld", "cuTensorMapEncodeIm2colWide", 12070, 0, nullptr, tooOld},
    {"EmptyName", "", 12090, 0, nullptr, notFound},
    {"UnknownName", "cuNoSuchEntryPoint", 12090, 0, nullptr, notFound},
    {"RuntimeName", "cudaMalloc", 12090, 0, nullptr, notFound},
    {"PrefixOfAName", "cuMemAllo", 12090, 0, nullptr, notFound},
    {"ExportNameIsNotARow", "cuMemAlloc_v2", 12090, 0, nullptr, notFound},
    // "oc" and "pB" add the same to the hash (111 * 33 + 99 == 112 * 33 + 66).
    {"SharesTheHashOfARow", "cuMemAllpB", 12090, 0, nullptr, notFound},
};
// The collision is proven at compile time. A not-found answer for cuMemAllpB therefore shows that
// the lookup does not accept a name on its hash alone.
static_assert(djb2("cuMemAllpB") == djb2("cuMemAlloc"));

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, AnswersTheRowsRule) {
  const LookupCase& c = GetParam();
  Answer answer = lookup(c.symbol, c.version, c.flags);
  // Not-found and too-old cases expect pfn untouched as well as the matching status.
  if (!c.expected) {
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.pfn, untouched);
    return;
  }
  void* expected = exported(c.expected);
  // When a row names an export the library does not define, the lookup must answer not found and
  // leave pfn alone. The name is then listed in the final report.
  if (!expected) {
    notePending(c.expected);
    EXPECT_EQ(answer.status, notFound) << "a row whose entry point is not defined";
    EXPECT_EQ(answer.pfn, untouched);
    return;
  }
  EXPECT_EQ(answer.status, found);
  // Must be exactly the library's export of the expected name.
  EXPECT_EQ(answer.pfn, expected) << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Table, Lookup, ::testing::ValuesIn(lookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LookupAliases, NamesOfOneEntryPointAnswerAlike) {
  struct Pair {
    const char* name;
    const char* alias;
    std::uint32_t version;
    std::uint64_t flags;
  };
  // cuMemcpy2DUnaligned is checked at 3020 and again per-thread at 7000, so the alias follows the
  // same version and flag rules as cuMemcpy2D.
  const Pair pairs[] = {
      {"cuMemcpy2D", "cuMemcpy2DUnaligned", 3020, 0},
      {"cuMemcpy2D", "cuMemcpy2DUnaligned", 7000, 2},
      {"cuModuleLoadData", "cuModuleLoadFatBinary", 2000, 0},
  };
  for (const Pair& pair : pairs) {
    Answer name = lookup(pair.name, pair.version, pair.flags);
    Answer alias = lookup(pair.alias, pair.version, pair.flags);
    // ASSERT ends the test at the first pair whose name is not found, since the pfn comparison
    // would then say nothing.
    ASSERT_EQ(name.status, found) << pair.name;
    EXPECT_EQ(alias.status, found) << pair.alias;
    EXPECT_EQ(alias.pfn, name.pfn) << pair.alias;
  }
}

TEST(LookupUnexported, FlushOfDirectWritesIsReachableOnlyHere) {
  // cuFlushGPUDirectRDMAWrites has a table row, and 11030 is its minimum in the list below.
  Answer answer = lookup("cuFlushGPUDirectRDMAWrites", 11030);
  ASSERT_EQ(answer.status, found);
  // The library exports no such symbol, so the address can only have come from the table.
  EXPECT_EQ(exported("cuFlushGPUDirectRDMAWrites"), nullptr);
  // Calls through the found address with the driver signature. It must succeed for the
  // current-context target and owner scope.
  auto flush = reinterpret_cast<CUresult (*)(CUflushGPUDirectRDMAWritesTarget, CUflushGPUDirectRDMAWritesScope)>(
      answer.pfn);
  EXPECT_EQ(flush(CU_FLUSH_GPU_DIRECT_RDMA_WRITES_TARGET_CURRENT_CTX, CU_FLUSH_GPU_DIRECT_RDMA_WRITES_TO_OWNER),
            CUDA_SUCCESS);
  // One step of 10 below the minimum is too old.
  EXPECT_EQ(lookup("cuFlushGPUDirectRDMAWrites", 11020).status, tooOld);
}

} // namespace

// A table name that the application defines as well: the dynamic linker
// binds the library's reference to the application's function.
extern "C" [[gnu::visibility("default")]] CUresult cuGLInit() { return CUDA_ERROR_NOT_SUPPORTED; }

namespace {

TEST(LookupForeign, AnotherObjectsFunctionOfATableNameIsNotHandedOut) {
  // The global scope must find this program's definition, and it must differ from the library's
  // export. Otherwise the lookup below would not involve two objects.
  ASSERT_NE(dlsym(RTLD_DEFAULT, "cuGLInit"), nullptr);
  ASSERT_NE(dlsym(RTLD_DEFAULT, "cuGLInit"), exported("cuGLInit"));
  // The library's reference to cuGLInit is bound to the application's function. The lookup must
  // answer not found rather than hand out code from another object.
  Answer answer = lookup("cuGLInit", 12000);
  EXPECT_EQ(answer.status, notFound);
  EXPECT_EQ(answer.pfn, untouched);
}

/// Every name of the published list by its minimum version.
struct MinimumVersion {
  // Same encoding as the lookups here, so 12050 is the version called 12.5.
  std::uint32_t version;
  // Space-separated names, split by words().
  const char* names;
};

// LookupEveryName counts the words across all groups and expects 307. Adding or removing a name
// here changes that count.
const MinimumVersion minimumVersions[] = {
    {2000,
     "cuArray3DCreate cuArray3DGetDescriptor cuArrayCreate cuArrayDestroy cuArrayGetDescriptor cuCtxAttach "
     "cuCtxCreate cuCtxDestroy cuCtxDetach cuCtxGetDevice cuCtxPopCurrent cuCtxPushCurrent "
     "cuCtxSynchronize cuDeviceComputeCapability cuDeviceGet cuDeviceGetAttribute cuDeviceGetCount "
     "cuDeviceGetName cuDeviceGetProperties cuDeviceTotalMem cuEventCreate cuEventDestroy "
     "cuEventElapsedTime cuEventQuery cuEventRecord cuEventSynchronize cuGLCtxCreate cuGLInit "
     "cuGLMapBufferObject cuGLRegisterBufferObject cuGLUnmapBufferObject cuGLUnregisterBufferObject cuInit "
     "cuMemFreeHost cuMemGetInfo cuMemcpyAtoA cuMemcpyAtoD cuMemcpyAtoH cuMemcpyAtoHAsync cuMemcpyDtoA "
     "cuMemcpyHtoA cuMemcpyHtoAAsync cuModuleGetFunction cuModuleLoad cuModuleLoadData "
     "cuModuleLoadFatBinary cuModuleUnload cuStreamCreate cuStreamDestroy cuStreamQuery "
     "cuStreamSynchronize cuTexRefCreate cuTexRefDestroy cuTexRefGetAddressMode cuTexRefGetArray "
     "cuTexRefGetFilterMode"},
    {2010,
     "cuModuleLoadDataEx"},
    {2020,
     "cuDriverGetVersion cuFuncGetAttribute cuMemHostAlloc"},
    {2030,
     "cuGLMapBufferObjectAsync cuGLSetBufferObjectMapFlags cuGLUnmapBufferObjectAsync cuMemHostGetFlags"},
    {3000,
     "cuFuncSetCacheConfig cuGraphicsGLRegisterBuffer cuGraphicsGLRegisterImage cuGraphicsMapResources "
     "cuGraphicsResourceSetMapFlags cuGraphicsSubResourceGetMappedArray cuGraphicsUnmapResources "
     "cuGraphicsUnregisterResource"},
    {3010,
     "cuCtxGetLimit cuCtxSetLimit"},
    {3020,
     "cuCtxGetApiVersion cuCtxGetCacheConfig cuCtxSetCacheConfig cuGraphicsResourceGetMappedPointer "
     "cuMemAlloc cuMemAllocHost cuMemAllocPitch cuMemFree cuMemGetAddressRange cuMemHostGetDevicePointer "
     "cuMemcpy2D cuMemcpy2DAsync cuMemcpy2DUnaligned cuMemcpy3D cuMemcpy3DAsync cuMemcpyDtoD "
     "cuMemcpyDtoDAsync cuMemcpyDtoH cuMemcpyDtoHAsync cuMemcpyHtoD cuMemcpyHtoDAsync cuMemsetD16 "
     "cuMemsetD16Async cuMemsetD2D16 cuMemsetD2D16Async cuMemsetD2D32 cuMemsetD2D32Async cuMemsetD2D8 "
     "cuMemsetD2D8Async cuMemsetD32 cuMemsetD32Async cuMemsetD8 cuMemsetD8Async cuModuleGetGlobal "
     "cuStreamWaitEvent cuTexRefGetAddress"},
    {4000,
     "cuCtxGetCurrent cuCtxSetCurrent cuDeviceCanAccessPeer cuLaunchKernel cuMemHostRegister "
     "cuMemHostUnregister cuMemcpy cuMemcpyAsync cuMemcpyPeer cuMemcpyPeerAsync cuPointerGetAttribute "
     "cuProfilerInitialize cuProfilerStart cuProfilerStop"},
    {4010,
     "cuDeviceGetByPCIBusId cuDeviceGetPCIBusId cuGLGetDevices cuIpcCloseMemHandle cuIpcGetEventHandle "
     "cuIpcGetMemHandle cuIpcOpenEventHandle cuIpcOpenMemHandle"},
    {4020,
     "cuCtxGetSharedMemConfig cuCtxSetSharedMemConfig cuFuncSetSharedMemConfig"},
    {5000,
     "cuMipmappedArrayCreate cuMipmappedArrayDestroy cuMipmappedArrayGetLevel cuStreamAddCallback "
     "cuTexObjectCreate cuTexObjectDestroy cuTexObjectGetResourceDesc cuTexObjectGetResourceViewDesc "
     "cuTexObjectGetTextureDesc"},
    {5050,
     "cuCtxGetStreamPriorityRange cuLinkAddData cuLinkAddFile cuLinkComplete cuLinkCreate cuLinkDestroy "
     "cuStreamCreateWithPriority cuStreamGetFlags cuStreamGetPriority"},
    {6000,
     "cuGetErrorName cuGetErrorString cuMemAllocManaged cuPointerSetAttribute"},
    {6050,
     "cuOccupancyMaxActiveBlocksPerMultiprocessor cuOccupancyMaxPotentialBlockSize"},
    {7000,
     "cuCtxGetFlags cuDevicePrimaryCtxGetState cuDevicePrimaryCtxRelease cuDevicePrimaryCtxReset "
     "cuDevicePrimaryCtxRetain cuDevicePrimaryCtxSetFlags "
     "cuOccupancyMaxActiveBlocksPerMultiprocessorWithFlags cuOccupancyMaxPotentialBlockSizeWithFlags "
     "cuPointerGetAttributes"},
    {8000,
     "cuDeviceGetP2PAttribute cuMemAdvise cuMemPrefetchAsync cuStreamWriteValue32"},
    {9000,
     "cuFuncSetAttribute cuLaunchCooperativeKernel"},
    {9020,
     "cuDeviceGetUuid cuStreamGetCtx"},
    {10000,
     "cuDeviceGetLuid cuGraphAddChildGraphNode cuGraphAddDependencies cuGraphAddEmptyNode "
     "cuGraphAddHostNode cuGraphAddMemsetNode cuGraphChildGraphNodeGetGraph cuGraphClone cuGraphCreate "
     "cuGraphDestroy cuGraphDestroyNode cuGraphExecDestroy cuGraphGetEdges cuGraphGetNodes "
     "cuGraphGetRootNodes cuGraphHostNodeGetParams cuGraphHostNodeSetParams cuGraphInstantiate "
     "cuGraphLaunch cuGraphMemsetNodeGetParams cuGraphMemsetNodeSetParams cuGraphNodeFindInClone "
     "cuGraphNodeGetDependencies cuGraphNodeGetDependentNodes cuGraphNodeGetType cuGraphRemoveDependencies "
     "cuLaunchHostFunc cuStreamBeginCapture cuStreamEndCapture cuStreamIsCapturing"},
    {10010,
     "cuStreamGetCaptureInfo cuThreadExchangeStreamCaptureMode"},
    {10020,
     "cuGraphExecHostNodeSetParams cuGraphExecUpdate cuMemAddressFree cuMemAddressReserve cuMemCreate "
     "cuMemExportToShareableHandle cuMemGetAccess cuMemGetAllocationGranularity "
     "cuMemGetAllocationPropertiesFromHandle cuMemImportFromShareableHandle cuMemMap cuMemRelease "
     "cuMemSetAccess cuMemUnmap cuOccupancyAvailableDynamicSMemPerBlock"},
    {11000,
     "cuCtxResetPersistingL2Cache cuGraphKernelNodeCopyAttributes cuGraphKernelNodeGetAttribute "
     "cuGraphKernelNodeSetAttribute cuMemRetainAllocationHandle cuStreamCopyAttributes "
     "cuStreamGetAttribute cuStreamSetAttribute"},
    {11010,
     "cuEventRecordWithFlags cuGraphAddEventRecordNode cuGraphAddEventWaitNode "
     "cuGraphEventRecordNodeGetEvent cuGraphEventRecordNodeSetEvent cuGraphEventWaitNodeGetEvent "
     "cuGraphEventWaitNodeSetEvent cuGraphExecChildGraphNodeSetParams cuGraphExecEventRecordNodeSetEvent "
     "cuGraphExecEventWaitNodeSetEvent cuGraphUpload"},
    {11020,
     "cuDeviceGetDefaultMemPool cuDeviceGetMemPool cuDeviceSetMemPool cuMemAllocAsync "
     "cuMemAllocFromPoolAsync cuMemFreeAsync cuMemPoolCreate cuMemPoolDestroy cuMemPoolGetAccess "
     "cuMemPoolGetAttribute cuMemPoolSetAccess cuMemPoolSetAttribute cuMemPoolTrimTo"},
    {11030,
     "cuFlushGPUDirectRDMAWrites cuGetProcAddress cuGraphDebugDotPrint cuGraphReleaseUserObject "
     "cuGraphRetainUserObject cuStreamUpdateCaptureDependencies cuUserObjectCreate cuUserObjectRelease "
     "cuUserObjectRetain"},
    {11040,
     "cuCtxGetExecAffinity cuDeviceGetExecAffinitySupport cuGraphAddMemAllocNode cuGraphAddMemFreeNode "
     "cuGraphMemAllocNodeGetParams cuGraphMemFreeNodeGetParams"},
    {11060,
     "cuGraphNodeGetEnabled cuGraphNodeSetEnabled cuLaunchKernelEx"},
    {11070,
     "cuModuleGetLoadingMode"},
    {12000,
     "cuCtxGetId cuGraphExecGetFlags cuGraphInstantiateWithParams cuStreamGetId cuTensorMapEncodeIm2col "
     "cuTensorMapEncodeTiled cuTensorMapReplaceAddress"},
    {12010,
     "cuCtxSetFlags cuMulticastAddDevice cuMulticastBindAddr cuMulticastBindMem cuMulticastCreate "
     "cuMulticastGetGranularity cuMulticastUnbind"},
    {12030,
     "cuFuncGetName cuStreamBeginCaptureToGraph"},
    {12040,
     "cuCtxFromGreenCtx cuCtxGetDevResource cuDevResourceGenerateDesc cuDevSmResourceSplitByCount "
     "cuDeviceGetDevResource cuFuncGetParamInfo cuFuncIsLoaded cuFuncLoad cuGreenCtxCreate "
     "cuGreenCtxDestroy cuGreenCtxGetDevResource cuGreenCtxRecordEvent cuGreenCtxWaitEvent "
     "cuStreamGetGreenCtx"},
    {12050,
     "cuCtxRecordEvent cuCtxWaitEvent cuGreenCtxStreamCreate"},
};

std::vector<std::string> words(const char* text) {
  // Splits on any whitespace. Each literal piece ends with a space, so names from adjacent pieces
  // never run together.
  std::istringstream in(text);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

/// The exports a lookup of `name` may give: its own, a versioned one, their
/// per-thread forms, and the entry points that answer for another name.
bool isAnExportOf(const std::string& name, void* pfn) {
  // An alias accepts its target's exports, as LookupAliases checks.
  if (name == "cuMemcpy2DUnaligned") return isAnExportOf("cuMemcpy2D", pfn);
  if (name == "cuModuleLoadFatBinary") return isAnExportOf("cuModuleLoadData", pfn);
  // Covers the 4 * 2 = 8 spellings, for example cuMemcpyHtoD, cuMemcpyHtoD_v2 and
  // cuMemcpyHtoD_v2_ptds.
  for (const char* version : {"", "_v2", "_v3", "_v4"})
    for (const char* stream : {"", "_ptds"})
      if (void* candidate = exported(name + version + stream); candidate && candidate == pfn) return true;
  return false;
}

/// Names answered only by their `_v2` export: the unversioned export is
/// the legacy 32-bit entry point, which a lookup never hands out.
bool answeredOnlyByVersion2(const std::string& name) {
  // For these nine names, the unversioned export counts neither at the minimum nor in
  // hasAnyExport.
  static const std::set<std::string> names = {
      "cuGraphicsResourceGetMappedPointer", "cuMemAlloc", "cuMemAllocHost", "cuMemAllocPitch", "cuMemFree",
      "cuMemGetAddressRange", "cuMemHostGetDevicePointer", "cuModuleGetGlobal", "cuTexRefGetAddress"};
  return names.count(name) != 0;
}

/// The export a lookup at the name's minimum version would give, if any.
void* exportedAtMinimum(const std::string& name) {
  // For cuMemAlloc this looks up cuMemAlloc_v2; for a name outside the set, the plain export.
  return exported(answeredOnlyByVersion2(name) ? name + "_v2" : name);
}

bool hasAnyExport(const std::string& name) {
  for (const char* version : {"", "_v2", "_v3", "_v4"})
    if ((*version || !answeredOnlyByVersion2(name)) && exported(name + version)) return true;
  return false;
}

TEST(LookupEveryName, FoundFromItsMinimumVersionAndTooOldBelow) {
  std::size_t names = 0;
  std::vector<std::string> undefined, undefinedAtMinimum;
  for (const MinimumVersion& group : minimumVersions) {
    for (const std::string& name : words(group.names)) {
      ++names;
      // version - 10 is just below the minimum, so 3020 gives 3010 and 2000 gives 1990. Flag 2
      // shows that asking per-thread does not lift a too-old answer.
      Answer below = lookup(name.c_str(), group.version - 10, 2);
      EXPECT_EQ(below.status, tooOld) << name;
      EXPECT_EQ(below.pfn, untouched) << name;
      // Both names are skipped only after the too-old check, which they must pass like any other.
      if (name == "cuFlushGPUDirectRDMAWrites") continue;  // not exported; tested above
      if (name == "cuGLInit") continue;                    // the application's own; tested above

      Answer atMinimum = lookup(name.c_str(), group.version);
      // At its minimum, a name either resolves to one of its exports or is not found with no
      // export that should have answered.
      if (atMinimum.status == found) {
        EXPECT_TRUE(isAnExportOf(name, atMinimum.pfn)) << name << " at " << group.version;
      } else {
        EXPECT_EQ(atMinimum.status, notFound) << name;
        EXPECT_EQ(exportedAtMinimum(name), nullptr) << name << " is exported but not found at " << group.version;
        undefinedAtMinimum.push_back(name);
      }
      // At 12090 any export of the name counts, and not-found is allowed only when the library has
      // none.
      Answer newest = lookup(name.c_str(), 12090);
      if (newest.status == found) {
        EXPECT_TRUE(isAnExportOf(name, newest.pfn)) << name << " at 12090";
      } else {
        EXPECT_FALSE(hasAnyExport(name)) << name << " is exported but not found at 12090";
        undefined.push_back(name);
      }
      // Checked only when found; isAnExportOf accepts the plain export for a name with no
      // per-thread form.
      Answer perThread = lookup(name.c_str(), 12090, 2);
      if (perThread.status == found) {
        EXPECT_TRUE(isAnExportOf(name, perThread.pfn)) << name << " at 12090, per-thread";
      }
    }
  }
  // Guards the list itself: dropping or doubling a word in minimumVersions changes the count.
  EXPECT_EQ(names, 307u);
  auto print = [](const char* what, const std::vector<std::string>& list) {
    std::printf("%zu names %s:", list.size(), what);
    for (const std::string& name : list) std::printf(" %s", name.c_str());
    std::printf("\n");
  };
  // Reports without failing, so names still waiting for an export appear in the output.
  print("have no entry point defined yet", undefined);
  print("have no entry point defined yet at their minimum version", undefinedAtMinimum);
}

} // namespace

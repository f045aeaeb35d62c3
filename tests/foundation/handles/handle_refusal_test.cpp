// Every opaque handle both APIs take, through each family of entry points
// that takes it: a destroyed handle, a live handle of another kind and a
// pointer to ordinary memory are refused with the invalid-handle code of the
// kind, and a null one gets the entry point's own answer. An entry point that
// does not act on a handle (or not this time: an empty copy) refuses a stale
// one all the same. Nothing a refused call was given is touched: the other
// kind's objects stay usable.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <driver_functions.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "build_tree.h"

namespace {

// The code most kinds are refused with, and the default for both destroyedCode and refusedCode;
// runtime and driver results are compared as plain ints, so one number serves both APIs.
constexpr int invalidHandle = 400;
/// Contexts are refused with the invalid-context code.
constexpr int invalidContext = 201;
/// Functions are refused as unregistered kernels are.
constexpr int unregisteredFunction = 1;
/// A null handle is not tried (its meaning is the default of the entry
/// point, covered by that entry point's own tests).
constexpr int nullNotTried = -1;

// Each handle family under test; make, destroyed and wrongKind each have a case for every value,
// so a new kind needs a case in all three.
enum class Kind {
  stream,
  event,
  graph,
  node,
  exec,
  userObject,
  module,
  linkState,
  allocation,
  pool,
  descriptor,
  context,
  greenContext,
  function,
  textureReference,
};

// Reads the whole compiled code object into memory for cuModuleLoadData and cuLinkAddData; a file
// that cannot be opened yields an empty vector.
std::vector<char> codeObject() {
  std::ifstream file(quorvane::test::compiledCodeObject("sample_kernels-gfx90a.o"), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Destructor given to user objects; it does nothing, as no data stands behind them.
void noDestroy(void*) {}

/// Live objects of every kind, for the calls to use around the handle under
/// test and as handles of the wrong kind.
class Handles {
public:
  // Creation follows the dependencies: the graph gets its empty node and its event record node
  // before it is instantiated, so the exec holds recordNode, and the code image is read before a
  // module is loaded from it. Return codes are not checked here; the rows use these members only
  // as the live objects around the handle under test.
  Handles() {
    // Retains device 0's primary context; the context rows record on it and wait on it, and the
    // destructor releases it last.
    cuDevicePrimaryCtxRetain(&context, 0);
    cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking);
    cudaEventCreate(&event);
    cudaGraphCreate(&graph, 0);
    cudaGraphAddEmptyNode(&node, graph, nullptr, 0);
    // The record node uses the live event, giving the SetEvent rows a node of the right type in
    // both the graph and the exec.
    cudaGraphAddEventRecordNode(&recordNode, graph, nullptr, 0, event);
    cudaGraphInstantiate(&exec, graph, 0);
    // A user object with no data pointer and one initial reference, which the destructor releases.
    cudaUserObjectCreate(&userObject, nullptr, noDestroy, 1, cudaUserObjectNoDestructorSync);
    image = codeObject();
    cuModuleLoadData(&module, image.data());
    cuLinkCreate(0, nullptr, nullptr, &linkState);
    allocation = makeAllocation();
    cudaMemPoolProps props{};
    props.allocType = cudaMemAllocationTypePinned;
    props.location.type = cudaMemLocationTypeDevice;
    props.location.id = 0;
    cudaMemPoolCreate(&pool, &props);
    descriptor = makeDescriptor();
    // 4096 bytes of device memory; the memory rows touch at most the first 64.
    cudaMalloc(&memory, 4096);
  }

  // Releases in the reverse order of creation, so the exec goes before its graph and the primary
  // context goes last.
  ~Handles() {
    cudaFree(memory);
    cudaMemPoolDestroy(pool);
    cuMemRelease(allocation);
    cuLinkDestroy(linkState);
    cuModuleUnload(module);
    cudaUserObjectRelease(userObject, 1);
    cudaGraphExecDestroy(exec);
    cudaGraphDestroy(graph);
    cudaEventDestroy(event);
    cudaStreamDestroy(stream);
    cuDevicePrimaryCtxRelease(0);
  }

  // A 2 MiB (1 << 21) pinned physical allocation on device 0; the MemMap row and the
  // second-destroy test reserve and map exactly this size. It is static and uses no member.
  static CUmemGenericAllocationHandle makeAllocation() {
    CUmemAllocationProp prop{};
    prop.type = CU_MEM_ALLOCATION_TYPE_PINNED;
    prop.location.type = CU_MEM_LOCATION_TYPE_DEVICE;
    prop.location.id = 0;
    CUmemGenericAllocationHandle made = 0;
    cuMemCreate(&made, 1 << 21, &prop, 0);
    return made;
  }

  // Wraps device 0's SM resource in a descriptor of one resource; each call makes a new
  // descriptor.
  static CUdevResourceDesc makeDescriptor() {
    CUdevResource resource{};
    cuDeviceGetDevResource(0, &resource, CU_DEV_RESOURCE_TYPE_SM);
    CUdevResourceDesc made = nullptr;
    cuDevResourceGenerateDesc(&made, &resource, 1);
    return made;
  }

  /// A fresh handle of `kind`, and the same handle once destroyed through
  /// its API.
  std::uintptr_t make(Kind kind) {
    // Every handle comes back as an integer, so one row signature fits pointer handles and the
    // integer allocation handle alike; each creation is checked with EXPECT_EQ so a failed setup
    // shows in the case.
    switch (kind) {
    case Kind::stream: {
      cudaStream_t made = nullptr;
      EXPECT_EQ(cudaStreamCreate(&made), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::event: {
      cudaEvent_t made = nullptr;
      EXPECT_EQ(cudaEventCreate(&made), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::graph: {
      cudaGraph_t made = nullptr;
      EXPECT_EQ(cudaGraphCreate(&made, 0), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::node: {
      cudaGraphNode_t made = nullptr;
      // Added to the live graph, so its destroy takes it out of that graph again.
      EXPECT_EQ(cudaGraphAddEmptyNode(&made, graph, nullptr, 0), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::exec: {
      cudaGraphExec_t made = nullptr;
      EXPECT_EQ(cudaGraphInstantiate(&made, graph, 0), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::userObject: {
      cudaUserObject_t made = nullptr;
      EXPECT_EQ(cudaUserObjectCreate(&made, nullptr, noDestroy, 1, cudaUserObjectNoDestructorSync), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::module: {
      CUmodule made = nullptr;
      EXPECT_EQ(cuModuleLoadData(&made, image.data()), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::linkState: {
      CUlinkState made = nullptr;
      EXPECT_EQ(cuLinkCreate(0, nullptr, nullptr, &made), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::allocation: return makeAllocation();
    case Kind::pool: {
      cudaMemPool_t made = nullptr;
      cudaMemPoolProps props{};
      props.allocType = cudaMemAllocationTypePinned;
      props.location.type = cudaMemLocationTypeDevice;
      // location.id stays 0 from the value initialization, so this pool is on device 0 like the
      // live one.
      EXPECT_EQ(cudaMemPoolCreate(&made, &props), cudaSuccess);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::descriptor: return reinterpret_cast<std::uintptr_t>(makeDescriptor());
    case Kind::context: {
      CUcontext made = nullptr;
      EXPECT_EQ(cuCtxCreate(&made, 0, 0), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::greenContext: {
      CUgreenCtx made = nullptr;
      // Uses a descriptor made just for it, since the green context consumes the one it is given.
      EXPECT_EQ(cuGreenCtxCreate(&made, makeDescriptor(), 0, CU_GREEN_CTX_DEFAULT_STREAM), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::function: {
      // The module goes with the function's destroy.
      EXPECT_EQ(cuModuleLoadData(&functionModule, image.data()), CUDA_SUCCESS);
      CUfunction made = nullptr;
      EXPECT_EQ(cuModuleGetFunction(&made, functionModule, "vectorAdd"), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    case Kind::textureReference: {
      CUtexref made = nullptr;
      EXPECT_EQ(cuTexRefCreate(&made), CUDA_SUCCESS);
      return reinterpret_cast<std::uintptr_t>(made);
    }
    }
    // Reached only for a value outside the enum.
    return 0;
  }

  // Makes a new object of the kind and destroys it at once, returning the now stale value, so each
  // case tests a handle that once existed rather than one never issued.
  std::uintptr_t destroyed(Kind kind) {
    const std::uintptr_t handle = make(kind);
    switch (kind) {
    case Kind::stream: EXPECT_EQ(cudaStreamDestroy(reinterpret_cast<cudaStream_t>(handle)), cudaSuccess); break;
    case Kind::event: EXPECT_EQ(cudaEventDestroy(reinterpret_cast<cudaEvent_t>(handle)), cudaSuccess); break;
    case Kind::graph: EXPECT_EQ(cudaGraphDestroy(reinterpret_cast<cudaGraph_t>(handle)), cudaSuccess); break;
    case Kind::node: EXPECT_EQ(cudaGraphDestroyNode(reinterpret_cast<cudaGraphNode_t>(handle)), cudaSuccess); break;
    case Kind::exec: EXPECT_EQ(cudaGraphExecDestroy(reinterpret_cast<cudaGraphExec_t>(handle)), cudaSuccess); break;
    case Kind::userObject:
      EXPECT_EQ(cudaUserObjectRelease(reinterpret_cast<cudaUserObject_t>(handle), 1), cudaSuccess);
      break;
    case Kind::module: EXPECT_EQ(cuModuleUnload(reinterpret_cast<CUmodule>(handle)), CUDA_SUCCESS); break;
    case Kind::linkState: EXPECT_EQ(cuLinkDestroy(reinterpret_cast<CUlinkState>(handle)), CUDA_SUCCESS); break;
    case Kind::allocation: EXPECT_EQ(cuMemRelease(handle), CUDA_SUCCESS); break;
    case Kind::pool: EXPECT_EQ(cudaMemPoolDestroy(reinterpret_cast<cudaMemPool_t>(handle)), cudaSuccess); break;
    // A descriptor has no destroy of its own: creating a green context from it uses it up, and
    // that green context is kept in greens.
    case Kind::descriptor: {
      CUgreenCtx green = nullptr;
      EXPECT_EQ(cuGreenCtxCreate(&green, reinterpret_cast<CUdevResourceDesc>(handle), 0, CU_GREEN_CTX_DEFAULT_STREAM),
                CUDA_SUCCESS);
      greens.push_back(green);
      break;
    }
    case Kind::context: EXPECT_EQ(cuCtxDestroy(reinterpret_cast<CUcontext>(handle)), CUDA_SUCCESS); break;
    case Kind::greenContext: EXPECT_EQ(cuGreenCtxDestroy(reinterpret_cast<CUgreenCtx>(handle)), CUDA_SUCCESS); break;
    // A function goes with its module, which make loaded into functionModule.
    case Kind::function: EXPECT_EQ(cuModuleUnload(functionModule), CUDA_SUCCESS); break;
    case Kind::textureReference: EXPECT_EQ(cuTexRefDestroy(reinterpret_cast<CUtexref>(handle)), CUDA_SUCCESS); break;
    }
    return handle;
  }

  /// A live handle of another kind than `kind`.
  std::uintptr_t wrongKind(Kind kind) const {
    // Every choice is a live member of another kind; stream, event and exec are among them, and
    // the test later checks that those three still work.
    switch (kind) {
    case Kind::stream: return reinterpret_cast<std::uintptr_t>(event);
    case Kind::event: return reinterpret_cast<std::uintptr_t>(stream);
    case Kind::graph: return reinterpret_cast<std::uintptr_t>(exec);
    case Kind::node: return reinterpret_cast<std::uintptr_t>(graph);
    case Kind::exec: return reinterpret_cast<std::uintptr_t>(graph);
    case Kind::userObject: return reinterpret_cast<std::uintptr_t>(event);
    case Kind::module: return reinterpret_cast<std::uintptr_t>(linkState);
    case Kind::linkState: return reinterpret_cast<std::uintptr_t>(module);
    // The allocation handle is an integer, so the pool's pointer value serves as the handle of the
    // wrong kind.
    case Kind::allocation: return reinterpret_cast<std::uintptr_t>(pool);
    case Kind::pool: return reinterpret_cast<std::uintptr_t>(stream);
    case Kind::descriptor: return reinterpret_cast<std::uintptr_t>(event);
    case Kind::context: return reinterpret_cast<std::uintptr_t>(stream);
    case Kind::greenContext: return reinterpret_cast<std::uintptr_t>(event);
    case Kind::function: return reinterpret_cast<std::uintptr_t>(module);
    case Kind::textureReference: return reinterpret_cast<std::uintptr_t>(stream);
    }
    return 0;
  }

  // Device 0's primary context, retained by the constructor and released by the destructor.
  CUcontext context = nullptr;
  cudaStream_t stream = nullptr;
  cudaEvent_t event = nullptr;
  cudaGraph_t graph = nullptr;
  // Empty node of graph; the dependency and enable rows act on it.
  cudaGraphNode_t node = nullptr;
  // Event record node of graph, recording event; the rows that replace a record node's event use
  // it.
  cudaGraphNode_t recordNode = nullptr;
  cudaGraphExec_t exec = nullptr;
  cudaUserObject_t userObject = nullptr;
  // Code object bytes, passed to every module load and to LinkAddData.
  std::vector<char> image;
  CUmodule module = nullptr;
  CUlinkState linkState = nullptr;
  // Integer handle of a 2 MiB physical allocation.
  CUmemGenericAllocationHandle allocation = 0;
  cudaMemPool_t pool = nullptr;
  CUdevResourceDesc descriptor = nullptr;
  // Device memory used as source, destination and discard range by the memory rows.
  void* memory = nullptr;
  // Green contexts made from descriptors by destroyed and by the GreenCtxCreate row.
  std::vector<CUgreenCtx> greens;
  // Module that make loads for Kind::function; destroyed unloads it to leave that function stale.
  CUmodule functionModule = nullptr;
};

// One entry point with the kind of handle it takes; the test hands call a destroyed handle, a
// wrong-kind handle, host memory, a small number and, unless nullNotTried, null, and compares each
// result with the codes here.
struct Row {
  // Becomes the instance's test name, so it must be unique among the rows.
  const char* name;
  Kind kind;
  /// Calls the entry point with `handle` in the place under test.
  std::function<int(Handles&, std::uintptr_t handle)> call;
  /// The answer to a null handle, or nullNotTried.
  int nullCode;
  /// The answer to a destroyed handle (a destroyed pool's record stays and
  /// is refused as destroyed).
  int destroyedCode = invalidHandle;
  /// The answer to a handle of another kind and to other pointers.
  int refusedCode = invalidHandle;
};

// Turns the integer back into the entry point's handle type, chosen at compile time: pointer
// handles by reinterpret_cast, integer handles by static_cast.
template <class T> T as(std::uintptr_t handle) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(handle);
  else
    return static_cast<T>(handle);
}

// Both result enums become int, so rows of either API share the std::function<int(...)> type and
// the int constants above.
int cb(cudaError_t code) { return static_cast<int>(code); }
int cb(CUresult code) { return static_cast<int>(code); }

// Do-nothing host function and stream callback; the calls only need some function to enqueue.
void hostFunction(void*) {}
void streamCallback(cudaStream_t, cudaError_t, void*) {}

using S = cudaStream_t;
using E = cudaEvent_t;
using G = cudaGraph_t;
using N = cudaGraphNode_t;
using X = cudaGraphExec_t;
using U = cudaUserObject_t;
using P = cudaMemPool_t;

// Each row becomes one instance of the parameterized test; the fourth value is nullCode, a fifth
// overrides destroyedCode and a sixth refusedCode. The lambdas take auto h, so std::function
// instantiates them with std::uintptr_t, while Handles& l supplies the live objects around the
// handle.
const Row rows[] = {
    // Streams: management, ordering, memory operations, capture, launch.
    {"StreamSynchronize", Kind::stream, [](Handles&, auto h) { return cb(cudaStreamSynchronize(as<S>(h))); }, 0},
    {"StreamQuery", Kind::stream, [](Handles&, auto h) { return cb(cudaStreamQuery(as<S>(h))); }, 0},
    {"StreamDestroy", Kind::stream, [](Handles&, auto h) { return cb(cudaStreamDestroy(as<S>(h))); }, 1},
    {"StreamGetFlags", Kind::stream,
     [](Handles&, auto h) {
       unsigned flags = 0;
       return cb(cudaStreamGetFlags(as<S>(h), &flags));
     },
     0},
    {"StreamGetId", Kind::stream,
     [](Handles&, auto h) {
       unsigned long long id = 0;
       return cb(cudaStreamGetId(as<S>(h), &id));
     },
     0},
    {"StreamGetCtx", Kind::stream,
     [](Handles&, auto h) {
       CUcontext context = nullptr;
       return cb(cuStreamGetCtx(as<CUstream>(h), &context));
     },
     0},
    {"StreamWaitEvent", Kind::stream, [](Handles& l, auto h) { return cb(cudaStreamWaitEvent(as<S>(h), l.event)); },
     0},
    {"StreamAddCallback", Kind::stream,
     [](Handles&, auto h) { return cb(cudaStreamAddCallback(as<S>(h), streamCallback, nullptr, 0)); }, 0},
    {"LaunchHostFunc", Kind::stream,
     [](Handles&, auto h) { return cb(cudaLaunchHostFunc(as<S>(h), hostFunction, nullptr)); }, 0},
    {"EventRecordOnStream", Kind::stream,
     [](Handles& l, auto h) { return cb(cudaEventRecord(l.event, as<S>(h))); }, 0},
    {"MemsetAsync", Kind::stream, [](Handles& l, auto h) { return cb(cudaMemsetAsync(l.memory, 0, 64, as<S>(h))); },
     0},
    {"MemcpyAsync", Kind::stream,
     [](Handles& l, auto h) {
       char bytes[64] = {};
       return cb(cudaMemcpyAsync(bytes, l.memory, sizeof bytes, cudaMemcpyDeviceToHost, as<S>(h)));
     },
     0},
    {"MallocAsync", Kind::stream,
     [](Handles&, auto h) {
       void* memory = nullptr;
       int code = cb(cudaMallocAsync(&memory, 64, as<S>(h)));
       // Memory exists only if the allocation went through, and it is then freed on the same
       // stream, so a case leaves no allocation behind.
       if (memory) cudaFreeAsync(memory, as<S>(h));
       return code;
     },
     0},
    {"StreamIsCapturing", Kind::stream,
     [](Handles&, auto h) {
       cudaStreamCaptureStatus status{};
       return cb(cudaStreamIsCapturing(as<S>(h), &status));
     },
     0},
    {"StreamBeginCapture", Kind::stream,
     [](Handles&, auto h) { return cb(cudaStreamBeginCapture(as<S>(h), cudaStreamCaptureModeGlobal)); },
     nullNotTried},
    {"GraphLaunch", Kind::stream, [](Handles& l, auto h) { return cb(cudaGraphLaunch(l.exec, as<S>(h))); }, 0},
    // Streams the call does not act on, or not this time.
    {"StreamGetPriority", Kind::stream,
     [](Handles&, auto h) {
       int priority = 0;
       return cb(cudaStreamGetPriority(as<S>(h), &priority));
     },
     0},
    {"DriverStreamGetPriority", Kind::stream,
     [](Handles&, auto h) {
       int priority = 0;
       return cb(cuStreamGetPriority(as<CUstream>(h), &priority));
     },
     0},
    {"StreamAttachMemAsync", Kind::stream,
     [](Handles& l, auto h) { return cb(cudaStreamAttachMemAsync(as<S>(h), l.memory, 0, cudaMemAttachSingle)); }, 0},
    {"MallocFromPoolAsyncOnStream", Kind::stream,
     [](Handles& l, auto h) {
       void* memory = nullptr;
       int code = cb(cudaMallocFromPoolAsync(&memory, 64, l.pool, as<S>(h)));
       if (memory) cudaFreeAsync(memory, l.stream);
       return code;
     },
     0},
    {"DriverMemAllocFromPoolAsyncOnStream", Kind::stream,
     [](Handles& l, auto h) {
       CUdeviceptr memory = 0;
       int code = cb(cuMemAllocFromPoolAsync(&memory, 64, l.pool, as<CUstream>(h)));
       if (memory) cuMemFreeAsync(memory, l.stream);
       return code;
     },
     0},
    {"ConfigureCall", Kind::stream,
     [](Handles&, auto h) {
       int code = cb(cudaConfigureCall(dim3(1), dim3(1), 0, as<S>(h)));
       // A pushed configuration is taken off again (its launch fails).
       if (code == 0) cudaLaunch(nullptr);
       return code;
     },
     0},
    {"Memcpy3DAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       cudaMemcpy3DParms p{};
       p.srcPtr = make_cudaPitchedPtr(l.memory, 64, 64, 1);
       p.dstPtr = p.srcPtr;
       // Width 0 makes the copy empty.
       p.extent = make_cudaExtent(0, 1, 1);
       return cb(cudaMemcpy3DAsync(&p, as<S>(h)));
     },
     0},
    {"Memcpy3DPeerAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       cudaMemcpy3DPeerParms p{};
       p.srcPtr = make_cudaPitchedPtr(l.memory, 64, 64, 1);
       p.dstPtr = p.srcPtr;
       // Here a depth of 0 empties the copy.
       p.extent = make_cudaExtent(64, 1, 0);
       return cb(cudaMemcpy3DPeerAsync(&p, as<S>(h)));
     },
     0},
    {"Memset3DAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       // A height of 0 empties the memset.
       return cb(cudaMemset3DAsync(make_cudaPitchedPtr(l.memory, 64, 64, 1), 0, make_cudaExtent(64, 0, 1), as<S>(h)));
     },
     0},
    {"MemcpyAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) { return cb(cudaMemcpyAsync(l.memory, l.memory, 0, cudaMemcpyDefault, as<S>(h))); }, 0},
    {"Memcpy2DAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       // Width 0 over one row copies nothing.
       return cb(cudaMemcpy2DAsync(l.memory, 64, l.memory, 64, 0, 1, cudaMemcpyDefault, as<S>(h)));
     },
     0},
    {"Memcpy2DFromArrayAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       // Null source array with width 0 over one row: nothing to copy.
       return cb(cudaMemcpy2DFromArrayAsync(l.memory, 64, nullptr, 0, 0, 0, 1, cudaMemcpyDefault, as<S>(h)));
     },
     0},
    {"MemcpyToSymbolAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) {
       return cb(cudaMemcpyToSymbolAsync(&l.memory, l.memory, 0, 0, cudaMemcpyDefault, as<S>(h)));
     },
     0},
    {"MemsetAsyncEmpty", Kind::stream,
     [](Handles& l, auto h) { return cb(cudaMemsetAsync(l.memory, 0, 0, as<S>(h))); }, 0},
    {"MallocAsyncEmpty", Kind::stream,
     [](Handles&, auto h) {
       void* memory = nullptr;
       return cb(cudaMallocAsync(&memory, 0, as<S>(h)));
     },
     0},
    {"FreeAsyncNull", Kind::stream, [](Handles&, auto h) { return cb(cudaFreeAsync(nullptr, as<S>(h))); }, 0},
    {"MemPrefetchAsync", Kind::stream,
     [](Handles& l, auto h) { return cb(cudaMemPrefetchAsync(l.memory, 64, 0, as<S>(h))); }, 0},
    {"MemDiscardBatchAsync", Kind::stream,
     [](Handles& l, auto h) {
       size_t size = 64;
       // One 64-byte range starting at l.memory.
       return cb(cudaMemDiscardBatchAsync(&l.memory, &size, 1, 0, as<S>(h)));
     },
     0},
    {"DriverMemDiscardBatchAsync", Kind::stream,
     [](Handles& l, auto h) {
       CUdeviceptr address = reinterpret_cast<CUdeviceptr>(l.memory);
       size_t size = 64;
       // Driver form of the same one-range discard, with the address as a CUdeviceptr.
       return cb(cuMemDiscardBatchAsync(&address, &size, 1, 0, as<CUstream>(h)));
     },
     0},
    {"GraphUpload", Kind::stream, [](Handles& l, auto h) { return cb(cudaGraphUpload(l.exec, as<S>(h))); }, 0},
    {"GraphInstantiateUploadStream", Kind::stream,
     [](Handles& l, auto h) {
       cudaGraphInstantiateParams params{};
       // The handle under test goes in as the upload stream in the parameters, not as an argument
       // of its own.
       params.uploadStream = as<S>(h);
       X made = nullptr;
       int code = cb(cudaGraphInstantiateWithParams(&made, l.graph, &params));
       // An exec that a successful call made is destroyed before returning.
       if (made) cudaGraphExecDestroy(made);
       return code;
     },
     0},

    // Events.
    {"EventRecord", Kind::event, [](Handles& l, auto h) { return cb(cudaEventRecord(as<E>(h), l.stream)); },
     invalidHandle},
    {"EventRecordWithFlags", Kind::event,
     [](Handles& l, auto h) { return cb(cuEventRecordWithFlags(as<CUevent>(h), l.stream, 0)); }, invalidHandle},
    {"EventQuery", Kind::event, [](Handles&, auto h) { return cb(cudaEventQuery(as<E>(h))); }, 1},
    {"EventSynchronize", Kind::event, [](Handles&, auto h) { return cb(cudaEventSynchronize(as<E>(h))); }, 1},
    {"EventElapsedTimeStart", Kind::event,
     [](Handles& l, auto h) {
       float ms = 0;
       // The event under test is the start and the live event the end.
       return cb(cudaEventElapsedTime(&ms, as<E>(h), l.event));
     },
     1},
    {"EventElapsedTimeEnd", Kind::event,
     [](Handles& l, auto h) {
       float ms = 0;
       // Swapped: the event under test is the end.
       return cb(cudaEventElapsedTime(&ms, l.event, as<E>(h)));
     },
     1},
    {"EventDestroy", Kind::event, [](Handles&, auto h) { return cb(cudaEventDestroy(as<E>(h))); }, 0},
    {"StreamWaitOnEvent", Kind::event, [](Handles& l, auto h) { return cb(cudaStreamWaitEvent(l.stream, as<E>(h))); },
     1},
    {"IpcGetEventHandle", Kind::event,
     [](Handles&, auto h) {
       cudaIpcEventHandle_t ipc;
       return cb(cudaIpcGetEventHandle(&ipc, as<E>(h)));
     },
     1},
    {"CtxRecordEvent", Kind::event,
     [](Handles& l, auto h) { return cb(cuCtxRecordEvent(l.context, as<CUevent>(h))); },
     1},
    {"CtxWaitEvent", Kind::event,
     [](Handles& l, auto h) { return cb(cuCtxWaitEvent(l.context, as<CUevent>(h))); },
     1},
    {"GraphAddEventRecordNode", Kind::event,
     [](Handles& l, auto h) {
       N added = nullptr;
       return cb(cudaGraphAddEventRecordNode(&added, l.graph, nullptr, 0, as<E>(h)));
     },
     1},
    {"GraphAddEventWaitNode", Kind::event,
     [](Handles& l, auto h) {
       N added = nullptr;
       return cb(cudaGraphAddEventWaitNode(&added, l.graph, nullptr, 0, as<E>(h)));
     },
     1},
    {"GraphEventRecordNodeSetEvent", Kind::event,
     [](Handles& l, auto h) { return cb(cudaGraphEventRecordNodeSetEvent(l.recordNode, as<E>(h))); }, 1},
    {"GraphExecEventRecordNodeSetEvent", Kind::event,
     [](Handles& l, auto h) { return cb(cudaGraphExecEventRecordNodeSetEvent(l.exec, l.recordNode, as<E>(h))); },
     1},

    // Graphs.
    {"GraphDestroy", Kind::graph, [](Handles&, auto h) { return cb(cudaGraphDestroy(as<G>(h))); }, 0},
    {"GraphClone", Kind::graph,
     [](Handles&, auto h) {
       G clone = nullptr;
       return cb(cudaGraphClone(&clone, as<G>(h)));
     },
     1},
    {"GraphAddEmptyNode", Kind::graph,
     [](Handles&, auto h) {
       N added = nullptr;
       return cb(cudaGraphAddEmptyNode(&added, as<G>(h), nullptr, 0));
     },
     1},
    {"GraphInstantiate", Kind::graph,
     [](Handles&, auto h) {
       X made = nullptr;
       return cb(cudaGraphInstantiate(&made, as<G>(h), 0));
     },
     1},
    {"GraphGetNodes", Kind::graph,
     [](Handles&, auto h) {
       size_t count = 0;
       // A null node array asks for the count only.
       return cb(cudaGraphGetNodes(as<G>(h), nullptr, &count));
     },
     1},
    {"GraphGetEdges", Kind::graph,
     [](Handles&, auto h) {
       size_t count = 0;
       // Null from and to arrays ask for the edge count only.
       return cb(cudaGraphGetEdges(as<G>(h), nullptr, nullptr, &count));
     },
     1},
    {"GraphGetId", Kind::graph,
     [](Handles&, auto h) {
       unsigned id = 0;
       return cb(cudaGraphGetId(as<G>(h), &id));
     },
     1},
    {"GraphAddChildGraphNode", Kind::graph,
     [](Handles& l, auto h) {
       N added = nullptr;
       // The graph under test is the child added to the live graph.
       return cb(cudaGraphAddChildGraphNode(&added, l.graph, nullptr, 0, as<G>(h)));
     },
     1},
    {"GraphExecUpdate", Kind::graph,
     [](Handles& l, auto h) {
       cudaGraphExecUpdateResultInfo info{};
       // The live exec is updated from the graph under test.
       return cb(cudaGraphExecUpdate(l.exec, as<G>(h), &info));
     },
     1},
    {"GraphRetainUserObject", Kind::graph,
     [](Handles& l, auto h) { return cb(cudaGraphRetainUserObject(as<G>(h), l.userObject, 1, 0)); }, 1},
    {"StreamBeginCaptureToGraph", Kind::graph,
     [](Handles& l, auto h) {
       int code = cb(cudaStreamBeginCaptureToGraph(l.stream, as<G>(h), nullptr, nullptr, 0,
                                                   cudaStreamCaptureModeGlobal));
       // A capture that began is ended at once, so l.stream is not left capturing when the test
       // later synchronizes it and launches on it.
       if (code == 0) {
         G ended = nullptr;
         cudaStreamEndCapture(l.stream, &ended);
       }
       return code;
     },
     nullNotTried},

    // Graph nodes.
    {"GraphDestroyNode", Kind::node, [](Handles&, auto h) { return cb(cudaGraphDestroyNode(as<N>(h))); }, 1},
    {"GraphNodeGetType", Kind::node,
     [](Handles&, auto h) {
       cudaGraphNodeType type{};
       return cb(cudaGraphNodeGetType(as<N>(h), &type));
     },
     1},
    {"GraphNodeGetDependencies", Kind::node,
     [](Handles&, auto h) {
       size_t count = 0;
       // Count only, with a null array.
       return cb(cudaGraphNodeGetDependencies(as<N>(h), nullptr, &count));
     },
     1},
    {"GraphNodeGetToolsId", Kind::node,
     [](Handles&, auto h) {
       unsigned long long id = 0;
       return cb(cudaGraphNodeGetToolsId(as<N>(h), &id));
     },
     1},
    {"GraphAddDependencies", Kind::node,
     [](Handles& l, auto h) {
       N from = as<N>(h);
       // Edge from the node under test to the live empty node.
       return cb(cudaGraphAddDependencies(l.graph, &from, &l.node, 1));
     },
     1},
    {"GraphAddNodeAfter", Kind::node,
     [](Handles& l, auto h) {
       N dependency = as<N>(h);
       N added = nullptr;
       // The node under test is the single dependency of a new empty node.
       return cb(cudaGraphAddEmptyNode(&added, l.graph, &dependency, 1));
     },
     1},
    {"GraphNodeFindInClone", Kind::node,
     [](Handles& l, auto h) {
       N found = nullptr;
       G clone = nullptr;
       // A clone of the live graph is the graph searched; it is destroyed after the call.
       cudaGraphClone(&clone, l.graph);
       int code = cb(cudaGraphNodeFindInClone(&found, as<N>(h), clone));
       cudaGraphDestroy(clone);
       return code;
     },
     1},
    {"GraphNodeGetEnabled", Kind::node,
     [](Handles& l, auto h) {
       unsigned enabled = 0;
       // Asks the live exec about the node under test.
       return cb(cudaGraphNodeGetEnabled(l.exec, as<N>(h), &enabled));
     },
     1},
    {"GraphEventNodeSetEventOnNode", Kind::node,
     [](Handles& l, auto h) { return cb(cudaGraphEventRecordNodeSetEvent(as<N>(h), l.event)); }, nullNotTried},

    // Executable graphs.
    {"GraphLaunchExec", Kind::exec, [](Handles& l, auto h) { return cb(cudaGraphLaunch(as<X>(h), l.stream)); }, 1},
    {"GraphExecDestroy", Kind::exec, [](Handles&, auto h) { return cb(cudaGraphExecDestroy(as<X>(h))); }, 1},
    {"GraphExecGetFlags", Kind::exec,
     [](Handles&, auto h) {
       unsigned long long flags = 0;
       return cb(cudaGraphExecGetFlags(as<X>(h), &flags));
     },
     1},
    {"GraphExecUpdateExec", Kind::exec,
     [](Handles& l, auto h) {
       cudaGraphExecUpdateResultInfo info{};
       // The exec under test is updated from the live graph.
       return cb(cudaGraphExecUpdate(as<X>(h), l.graph, &info));
     },
     1},
    {"GraphNodeSetEnabled", Kind::exec,
     [](Handles& l, auto h) { return cb(cudaGraphNodeSetEnabled(as<X>(h), l.node, 1)); }, 1},
    {"GraphExecEventRecordNodeSetEventExec", Kind::exec,
     [](Handles& l, auto h) { return cb(cudaGraphExecEventRecordNodeSetEvent(as<X>(h), l.recordNode, l.event)); },
     1},
    {"GraphUploadExec", Kind::exec, [](Handles& l, auto h) { return cb(cudaGraphUpload(as<X>(h), l.stream)); }, 1},
    {"DriverGraphUploadExec", Kind::exec,
     [](Handles& l, auto h) { return cb(cuGraphUpload(as<CUgraphExec>(h), l.stream)); }, 1},

    // User objects.
    {"UserObjectRetain", Kind::userObject, [](Handles&, auto h) { return cb(cudaUserObjectRetain(as<U>(h), 1)); }, 1},
    {"UserObjectRelease", Kind::userObject, [](Handles&, auto h) { return cb(cudaUserObjectRelease(as<U>(h), 1)); },
     1},
    {"GraphRetainUserObjectObject", Kind::userObject,
     [](Handles& l, auto h) { return cb(cudaGraphRetainUserObject(l.graph, as<U>(h), 1, 0)); }, 1},
    {"GraphReleaseUserObject", Kind::userObject,
     [](Handles& l, auto h) { return cb(cudaGraphReleaseUserObject(l.graph, as<U>(h), 1)); }, 1},

    // Modules and link states.
    {"ModuleUnload", Kind::module, [](Handles&, auto h) { return cb(cuModuleUnload(as<CUmodule>(h))); }, 0},
    {"ModuleGetFunction", Kind::module,
     [](Handles&, auto h) {
       CUfunction function = nullptr;
       return cb(cuModuleGetFunction(&function, as<CUmodule>(h), "vectorAdd"));
     },
     1},
    {"ModuleGetGlobal", Kind::module,
     [](Handles&, auto h) { return cb(cuModuleGetGlobal(nullptr, nullptr, as<CUmodule>(h), "bias")); }, 1},
    {"LinkAddData", Kind::linkState,
     [](Handles& l, auto h) {
       // The whole code object is passed as one object input.
       return cb(cuLinkAddData(as<CUlinkState>(h), CU_JIT_INPUT_OBJECT, l.image.data(), l.image.size(), nullptr, 0,
                               nullptr, nullptr));
     },
     1},
    {"LinkComplete", Kind::linkState,
     [](Handles&, auto h) { return cb(cuLinkComplete(as<CUlinkState>(h), nullptr, nullptr)); }, 1},
    {"LinkDestroy", Kind::linkState, [](Handles&, auto h) { return cb(cuLinkDestroy(as<CUlinkState>(h))); }, 0},

    // Physical-allocation handles.
    {"MemRelease", Kind::allocation, [](Handles&, auto h) { return cb(cuMemRelease(h)); }, 1},
    {"MemMap", Kind::allocation,
     [](Handles&, auto h) {
       CUdeviceptr address = 0;
       // 2 MiB of address space, the size makeAllocation creates; h is the integer handle, passed
       // without as.
       cuMemAddressReserve(&address, 1 << 21, 0, 0, 0);
       int code = cb(cuMemMap(address, 1 << 21, 0, h, 0));
       // Unmapped only if the map worked; the reservation is freed either way.
       if (code == 0) cuMemUnmap(address, 1 << 21);
       cuMemAddressFree(address, 1 << 21);
       return code;
     },
     1},
    {"MemGetAllocationPropertiesFromHandle", Kind::allocation,
     [](Handles&, auto h) {
       CUmemAllocationProp prop{};
       // The integer handle goes in as it is.
       return cb(cuMemGetAllocationPropertiesFromHandle(&prop, h));
     },
     1},

    // Memory pools: a destroyed pool stays known and is refused as such.
    {"MemPoolDestroy", Kind::pool, [](Handles&, auto h) { return cb(cudaMemPoolDestroy(as<P>(h))); }, 1, 1},
    {"MemPoolGetAttribute", Kind::pool,
     [](Handles&, auto h) {
       std::uint64_t value = 0;
       return cb(cudaMemPoolGetAttribute(as<P>(h), cudaMemPoolAttrReservedMemCurrent, &value));
     },
     1, 1},
    {"MemPoolTrimTo", Kind::pool, [](Handles&, auto h) { return cb(cudaMemPoolTrimTo(as<P>(h), 0)); }, 1, 1},
    {"MemPoolGetAccess", Kind::pool,
     [](Handles&, auto h) {
       cudaMemAccessFlags flags{};
       cudaMemLocation location{cudaMemLocationTypeDevice, 0};
       return cb(cudaMemPoolGetAccess(&flags, as<P>(h), &location));
     },
     1, 1},
    {"DriverMemPoolGetAccess", Kind::pool,
     [](Handles&, auto h) {
       CUmemAccess_flags flags{};
       CUmemLocation location{CU_MEM_LOCATION_TYPE_DEVICE, 0};
       return cb(cuMemPoolGetAccess(&flags, as<CUmemoryPool>(h), &location));
     },
     1, 1},
    {"MemPoolSetAccessNone", Kind::pool,
     [](Handles&, auto h) {
       cudaMemAccessDesc descriptor{};
       // No descriptors at all; for this row a null pool is answered with 0.
       return cb(cudaMemPoolSetAccess(as<P>(h), &descriptor, 0));
     },
     0, 1},
    {"MemPoolSetAttributeNotImplemented", Kind::pool,
     [](Handles&, auto h) {
       int value = 1;
       return cb(cudaMemPoolSetAttribute(as<P>(h), cudaMemPoolReuseFollowEventDependencies, &value));
     },
     1, 1},
    {"MemPoolSetAttribute", Kind::pool,
     [](Handles&, auto h) {
       std::uint64_t threshold = 0;
       return cb(cudaMemPoolSetAttribute(as<P>(h), cudaMemPoolAttrReleaseThreshold, &threshold));
     },
     1, 1},
    {"MemPoolExportToShareableHandle", Kind::pool,
     [](Handles&, auto h) {
       int descriptor = -1;
       // Export as a file descriptor; for this row a null pool gets 801.
       return cb(cudaMemPoolExportToShareableHandle(&descriptor, as<P>(h), cudaMemHandleTypePosixFileDescriptor, 0));
     },
     801, 1},
    {"MallocFromPoolAsync", Kind::pool,
     [](Handles& l, auto h) {
       void* memory = nullptr;
       int code = cb(cudaMallocFromPoolAsync(&memory, 64, as<P>(h), l.stream));
       if (memory) cudaFreeAsync(memory, l.stream);
       return code;
     },
     1, 1},
    {"MallocFromPoolAsyncEmpty", Kind::pool,
     [](Handles& l, auto h) {
       void* memory = nullptr;
       // A zero-byte request still has to name a usable pool.
       return cb(cudaMallocFromPoolAsync(&memory, 0, as<P>(h), l.stream));
     },
     1, 1},

    // Resource descriptors: one green context consumes one.
    {"GreenCtxCreate", Kind::descriptor,
     [](Handles& l, auto h) {
       CUgreenCtx green = nullptr;
       int code = cb(cuGreenCtxCreate(&green, as<CUdevResourceDesc>(h), 0, CU_GREEN_CTX_DEFAULT_STREAM));
       // A green context made from a valid descriptor is kept in greens.
       if (green) l.greens.push_back(green);
       return code;
     },
     1},

    // Contexts: a destroyed context is refused also where only its handle
    // value is answered.
    {"CtxGetApiVersion", Kind::context,
     [](Handles&, auto h) {
       unsigned version = 0;
       // In the context rows nullCode 0 means null is answered as a live context would be, while a
       // destroyed or foreign one gets invalidContext.
       return cb(cuCtxGetApiVersion(as<CUcontext>(h), &version));
     },
     0, invalidContext, invalidContext},
    {"CtxGetId", Kind::context,
     [](Handles&, auto h) {
       unsigned long long id = 0;
       return cb(cuCtxGetId(as<CUcontext>(h), &id));
     },
     0, invalidContext, invalidContext},
    {"CtxGetDevice", Kind::context,
     [](Handles&, auto h) {
       CUdevice device = -1;
       return cb(cuCtxGetDevice_v2(&device, as<CUcontext>(h)));
     },
     0, invalidContext, invalidContext},
    {"CtxSynchronize", Kind::context, [](Handles&, auto h) { return cb(cuCtxSynchronize_v2(as<CUcontext>(h))); }, 0,
     invalidContext, invalidContext},
    {"CtxPushCurrent", Kind::context, [](Handles&, auto h) { return cb(cuCtxPushCurrent(as<CUcontext>(h))); }, 1,
     invalidContext, invalidContext},
    {"CtxRecordEventOnContext", Kind::context,
     [](Handles& l, auto h) { return cb(cuCtxRecordEvent(as<CUcontext>(h), l.event)); }, 1, invalidContext,
     invalidContext},
    {"CtxGetDevResource", Kind::context,
     [](Handles&, auto h) {
       CUdevResource resource{};
       return cb(cuCtxGetDevResource(as<CUcontext>(h), &resource, CU_DEV_RESOURCE_TYPE_SM));
     },
     1, invalidContext, invalidContext},

    // Green and execution contexts.
    {"CtxFromGreenCtx", Kind::greenContext,
     [](Handles&, auto h) {
       CUcontext context = nullptr;
       return cb(cuCtxFromGreenCtx(&context, as<CUgreenCtx>(h)));
     },
     0, invalidContext, invalidContext},
    {"GreenCtxGetId", Kind::greenContext,
     [](Handles&, auto h) {
       unsigned long long id = 0;
       return cb(cuGreenCtxGetId(as<CUgreenCtx>(h), &id));
     },
     nullNotTried, invalidContext, invalidContext},
    {"ExecutionCtxGetId", Kind::greenContext,
     [](Handles&, auto h) {
       unsigned long long id = 0;
       // The green context handle is passed where an execution context is taken.
       return cb(cudaExecutionCtxGetId(as<cudaExecutionContext_t>(h), &id));
     },
     0, invalidContext, invalidContext},
    {"ExecutionCtxGetDevice", Kind::greenContext,
     [](Handles&, auto h) {
       int device = -1;
       return cb(cudaExecutionCtxGetDevice(&device, as<cudaExecutionContext_t>(h)));
     },
     1, invalidContext, invalidContext},
    {"GreenCtxStreamCreate", Kind::greenContext,
     [](Handles&, auto h) {
       CUstream made = nullptr;
       // A stream made from a valid green context is destroyed right away.
       int code = cb(cuGreenCtxStreamCreate(&made, as<CUgreenCtx>(h), CU_STREAM_NON_BLOCKING, 0));
       if (made) cuStreamDestroy(made);
       return code;
     },
     1, invalidContext, invalidContext},
    {"GreenCtxGetDevResource", Kind::greenContext,
     [](Handles&, auto h) {
       CUdevResource resource{};
       return cb(cuGreenCtxGetDevResource(as<CUgreenCtx>(h), &resource, CU_DEV_RESOURCE_TYPE_SM));
     },
     1, invalidContext, invalidContext},

    // Functions: those of an unloaded module are unknown, as are pointers
    // never registered.
    {"FuncIsLoaded", Kind::function,
     [](Handles&, auto h) {
       CUfunctionLoadingState state = CU_FUNCTION_LOADING_STATE_UNLOADED;
       return cb(cuFuncIsLoaded(&state, as<CUfunction>(h)));
     },
     1, unregisteredFunction, unregisteredFunction},
    {"FuncLoad", Kind::function, [](Handles&, auto h) { return cb(cuFuncLoad(as<CUfunction>(h))); }, 1,
     unregisteredFunction, unregisteredFunction},
    {"FuncSetCacheConfig", Kind::function,
     [](Handles&, auto h) { return cb(cuFuncSetCacheConfig(as<CUfunction>(h), CU_FUNC_CACHE_PREFER_L1)); }, 1,
     unregisteredFunction, unregisteredFunction},
    {"FuncSetSharedMemConfig", Kind::function,
     [](Handles&, auto h) {
       return cb(cuFuncSetSharedMemConfig(as<CUfunction>(h), CU_SHARED_MEM_CONFIG_DEFAULT_BANK_SIZE));
     },
     1, unregisteredFunction, unregisteredFunction},
    {"FuncGetName", Kind::function,
     [](Handles&, auto h) {
       const char* name = nullptr;
       return cb(cuFuncGetName(&name, as<CUfunction>(h)));
     },
     1, unregisteredFunction, unregisteredFunction},
    {"FuncGetAttribute", Kind::function,
     [](Handles&, auto h) {
       int value = 0;
       return cb(cuFuncGetAttribute(&value, CU_FUNC_ATTRIBUTE_MAX_THREADS_PER_BLOCK, as<CUfunction>(h)));
     },
     1, unregisteredFunction, unregisteredFunction},

    // Driver texture references.
    {"TexRefDestroy", Kind::textureReference, [](Handles&, auto h) { return cb(cuTexRefDestroy(as<CUtexref>(h))); },
     0},
    {"TexRefGetAddress", Kind::textureReference,
     [](Handles&, auto h) {
       CUdeviceptr address = 0;
       return cb(cuTexRefGetAddress_v2(&address, as<CUtexref>(h)));
     },
     1},
    {"TexRefGetArray", Kind::textureReference,
     [](Handles&, auto h) {
       CUarray array = nullptr;
       return cb(cuTexRefGetArray(&array, as<CUtexref>(h)));
     },
     1},
    {"TexRefGetAddressMode", Kind::textureReference,
     [](Handles&, auto h) {
       CUaddress_mode mode{};
       return cb(cuTexRefGetAddressMode(&mode, as<CUtexref>(h), 0));
     },
     1},
    {"TexRefGetFilterMode", Kind::textureReference,
     [](Handles&, auto h) {
       CUfilter_mode mode{};
       return cb(cuTexRefGetFilterMode(&mode, as<CUtexref>(h)));
     },
     1},
};

// Fixture for the rows; it holds no objects, as each case builds its own Handles.
class HandleRefusal : public ::testing::TestWithParam<Row> {
protected:
  // A free of null brings up the runtime before any row runs, and must succeed.
  static void SetUpTestSuite() { ASSERT_EQ(cudaFree(nullptr), cudaSuccess); }
  // Refused calls set the runtime's last error; clearing it keeps one case from handing it to the
  // next.
  void TearDown() override { cudaGetLastError(); }
};

TEST_P(HandleRefusal, DestroyedWrongKindAndForeignHandlesAreRefused) {
  const Row& row = GetParam();
  // Built per case, so whatever a row adds, such as nodes in graph or green contexts, ends with
  // the case.
  Handles live;
  // destroyed makes a new object of the kind and destroys it, so this handle was valid once.
  EXPECT_EQ(row.call(live, live.destroyed(row.kind)), row.destroyedCode) << "destroyed";
  EXPECT_EQ(row.call(live, live.wrongKind(row.kind)), row.refusedCode) << "wrong kind";
  // Sixteen zeroed 64-bit words of host memory: a real, readable pointer that no API issued.
  std::vector<std::uint64_t> ordinary(16, 0);
  EXPECT_EQ(row.call(live, reinterpret_cast<std::uintptr_t>(ordinary.data())), row.refusedCode) << "heap memory";
  // A small integer that points at nothing the test made.
  EXPECT_EQ(row.call(live, 0x1000), row.refusedCode) << "small number";
  if (row.nullCode != nullNotTried) {
    EXPECT_EQ(row.call(live, 0), row.nullCode) << "null";
  }
  // The objects passed as the wrong kind are untouched.
  EXPECT_EQ(cudaStreamSynchronize(live.stream), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(live.event), cudaSuccess);
  // Launching the live exec on the live stream and synchronizing shows both still work after all
  // the calls.
  EXPECT_EQ(cudaGraphLaunch(live.exec, live.stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(live.stream), cudaSuccess);
}

// Names each instance after its row, so row names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, HandleRefusal, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// The second of two destroys of one object is refused and harms nothing:
// a heap that a second unload or release corrupted, or a count that a second
// release took from a mapping, would show in the later calls.
TEST(HandleRefusal, ASecondDestroyIsRefused) {
  // Runs outside the fixture, so it brings up the runtime itself.
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  Handles live;
  CUmodule module = nullptr;
  ASSERT_EQ(cuModuleLoadData(&module, live.image.data()), CUDA_SUCCESS);
  EXPECT_EQ(cuModuleUnload(module), CUDA_SUCCESS);
  // A second unload of the same module value is refused.
  EXPECT_EQ(cuModuleUnload(module), invalidHandle);

  // A released allocation handle whose memory is still mapped: the mapping
  // holds the record, the application no longer holds the handle.
  const std::uint64_t size = 1 << 21;
  CUmemGenericAllocationHandle allocation = Handles::makeAllocation();
  CUdeviceptr address = 0;
  ASSERT_EQ(cuMemAddressReserve(&address, size, 0, 0, 0), CUDA_SUCCESS);
  ASSERT_EQ(cuMemMap(address, size, 0, allocation, 0), CUDA_SUCCESS);
  EXPECT_EQ(cuMemRelease(allocation), CUDA_SUCCESS);
  // The application no longer holds the handle: a second release and a new map with it are both
  // refused.
  EXPECT_EQ(cuMemRelease(allocation), invalidHandle);
  EXPECT_EQ(cuMemMap(address, size, 0, allocation, 0), invalidHandle);
  // A nonzero pattern, so reading back zeroes would fail the compare.
  std::uint64_t written = 0x5A5A5A5A, read = 0;
  EXPECT_EQ(cudaMemcpy(reinterpret_cast<void*>(address), &written, sizeof written, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(&read, reinterpret_cast<void*>(address), sizeof read,
                       cudaMemcpyDeviceToHost),
            cudaSuccess);
  EXPECT_EQ(read, written) << "the mapping keeps its memory";
  // Retained again through its address, the handle is the application's
  // once more, until released again.
  CUmemGenericAllocationHandle retained = 0;
  // Retaining through the mapped address hands back the same handle value.
  ASSERT_EQ(cuMemRetainAllocationHandle(&retained, reinterpret_cast<void*>(address)), CUDA_SUCCESS);
  EXPECT_EQ(retained, allocation);
  EXPECT_EQ(cuMemRelease(retained), CUDA_SUCCESS);
  EXPECT_EQ(cuMemUnmap(address, size), CUDA_SUCCESS);
  // Released and unmapped, nothing holds the record any more, so a further release is refused.
  EXPECT_EQ(cuMemRelease(retained), invalidHandle);
  EXPECT_EQ(cuMemAddressFree(address, size), CUDA_SUCCESS);

  // Five kinds whose second destroy is checked: destroyed makes and destroys each one, and the
  // switch destroys it again.
  for (Kind kind : {Kind::stream, Kind::event, Kind::graph, Kind::exec, Kind::linkState}) {
    const std::uintptr_t handle = live.destroyed(kind);
    int code = 0;
    switch (kind) {
    case Kind::stream: code = cudaStreamDestroy(reinterpret_cast<cudaStream_t>(handle)); break;
    case Kind::event: code = cudaEventDestroy(reinterpret_cast<cudaEvent_t>(handle)); break;
    case Kind::graph: code = cudaGraphDestroy(reinterpret_cast<cudaGraph_t>(handle)); break;
    case Kind::exec: code = cudaGraphExecDestroy(reinterpret_cast<cudaGraphExec_t>(handle)); break;
    // Only linkState reaches the default.
    default: code = cuLinkDestroy(reinterpret_cast<CUlinkState>(handle)); break;
    }
    EXPECT_EQ(code, invalidHandle) << static_cast<int>(kind);
  }
  // Clears the last error that the refused calls left.
  cudaGetLastError();
}

// A stream destroyed while its work is pending is refused at once; its work
// still runs and the stream goes once it is done.
TEST(HandleRefusal, AStreamIsRefusedFromItsDestroyOn) {
  ASSERT_EQ(cudaFree(nullptr), cudaSuccess);
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  // Static so the capture-less lambda below, which converts to a host function pointer, can reach
  // them.
  static std::atomic<bool> release{false};
  static std::atomic<int> ran{0};
  // The host function keeps the stream busy until release is set, so the destroy below happens
  // while work is pending.
  ASSERT_EQ(cudaLaunchHostFunc(
                stream,
                [](void*) {
                  while (!release.load()) std::this_thread::yield();
                  ran.fetch_add(1);
                },
                nullptr),
            cudaSuccess);
  // The destroy succeeds although the host function has not finished.
  ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(stream), invalidHandle);
  // New work on the destroyed stream is refused too.
  EXPECT_EQ(cudaLaunchHostFunc(stream, hostFunction, nullptr), invalidHandle);
  release.store(true);
  // Device synchronize waits for the pending host function, which then has run exactly once.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(ran.load(), 1);
  cudaGetLastError();
}

} // namespace

// Graphics resources of the stand-in AMD driver through both APIs: argument
// checks, buffers and images mapped with their data checked both ways, the
// object states, export failures and buffer objects of the older calls.
#include <cstring>
#include <numeric>
#include <vector>

#include "gl_interop_test_support.h"

// The buffer-object calls under test are deprecated in the API.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quorvane::test {
namespace {

class GraphicsResourceTest : public StandinContextTest {};

// Every call here is expected to fail on its arguments with code 1, or with 400 for a handle or
// name never registered, before any object is mapped or exported.
TEST_F(GraphicsResourceTest, ArgumentsAreCheckedBeforeAnythingElse) {
  cudaGraphicsResource_t none = nullptr;
  CUgraphicsResource driverNone = nullptr;
  cudaArray_t array = nullptr;
  unsigned count = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {"map count 0", [&] { return cudaGraphicsMapResources(0, &none, 0); }, 1, "count <= 0"},
      {"map count negative", [&] { return cudaGraphicsMapResources(-1, &none, 0); }, 1, "count <= 0"},
      {"driver map count 0", [&] { return cuGraphicsMapResources(0, &driverNone, nullptr); }, 1, "count <= 0"},
      {"map null array", [&] { return cudaGraphicsMapResources(2, nullptr, 0); }, 1, "`resources` is null"},
      {"unmap count 0", [&] { return cuGraphicsUnmapResources(0, &driverNone, nullptr); }, 1, "count <= 0"},
      {"unmap null array", [&] { return cudaGraphicsUnmapResources(1, nullptr, 0); }, 1, "`resources` is null"},
      {"unregister null", [&] { return cudaGraphicsUnregisterResource(nullptr); }, 1, "`resource` is null"},
      {"pointer null", [&] { return cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, nullptr); }, 1,
       "`resource` is null"},
      {"array null resource", [&] { return cudaGraphicsSubResourceGetMappedArray(&array, nullptr, 0, 0); }, 1,
       "`resource` is null"},
      {"flags null", [&] { return cuGraphicsResourceSetMapFlags(nullptr, 0); }, 1, "`resource` is null"},
      {"devices null count", [&] { return cudaGLGetDevices(nullptr, nullptr, 0, cudaGLDeviceListAll); }, 1,
       "`pCudaDeviceCount` is null"},
      {"device list 0", [&] { return cuGLGetDevices_v2(&count, nullptr, 0, static_cast<CUGLDeviceList>(0)); }, 1,
       "invalid deviceList"},
      {"device list 4", [&] { return cudaGLGetDevices(&count, nullptr, 0, static_cast<cudaGLDeviceList>(4)); },
       1, "invalid deviceList"},
      {"unregistered buffer object", [&] { return cuGLUnmapBufferObject(77); }, 400, "GL buffer not registered"},
      {"not a resource",
       [&] { return cudaGraphicsUnregisterResource(reinterpret_cast<cudaGraphicsResource_t>(&count)); }, 400,
       "`resource` is not a live graphics resource"},
  };
  // SCOPED_TRACE names the case in any failure message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure(c.call, c.code, c.text);
  }
}

// 1000 ints make a 4000-byte buffer holding 0 to 999.
TEST_F(GraphicsResourceTest, BufferDataFlowsBothWaysThroughTheMapping) {
  constexpr std::size_t count = 1000;
  const std::uint32_t buffer = qvglCreateBuffer(count * sizeof(int));
  auto* gl = static_cast<int*>(qvglData(buffer));
  std::iota(gl, gl + count, 0);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  void* mapped = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(&mapped, &size, resource), cudaSuccess);
  EXPECT_EQ(size, count * sizeof(int));
  // Both out-arguments may be left out.
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, resource), cudaSuccess);
  cudaPointerAttributes attributes{};
  ASSERT_EQ(cudaPointerGetAttributes(&attributes, mapped), cudaSuccess);
  // While mapped, the pointer is device memory of the runtime.
  EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);

  std::vector<int> seen(count);
  ASSERT_EQ(cudaMemcpy(seen.data(), mapped, size, cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
  for (int& value : seen) value *= 3;
  // Writes the tripled values back through the mapping; after the unmap they are read from the GL
  // store, so the mapping shares that store.
  ASSERT_EQ(cudaMemcpy(mapped, seen.data(), size, cudaMemcpyHostToDevice), cudaSuccess);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(gl[i], static_cast<int>(3 * i));

  // Unmapped, the range is no memory of the runtime's any more.
  EXPECT_EQ(cudaPointerGetAttributes(&attributes, mapped), cudaSuccess);
  EXPECT_EQ(attributes.type, cudaMemoryTypeUnregistered);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  // After unregistering, every export descriptor is closed: no qvgl-object memfd is open beyond
  // the objects' own.
  EXPECT_EQ(qvglOpenExports(), 0);
  qvglDeleteObject(buffer);
}

// Before a map, unmap and pointer queries give 211; a second map gives 208 and keeps the first
// pointer; flags cannot change while mapped (999); a buffer has no array (400).
TEST_F(GraphicsResourceTest, MapStatesAreKept) {
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  CUgraphicsResource handle = reinterpret_cast<CUgraphicsResource>(resource);
  expectFailure([&] { return cuGraphicsUnmapResources(1, &handle, nullptr); }, 211,
                "Graphics resource is not mapped.");
  expectFailure([&] { return cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, resource); }, 211,
                "Graphics resource is not mapped.");
  ASSERT_EQ(cuGraphicsMapResources(1, &handle, nullptr), CUDA_SUCCESS);
  CUdeviceptr first = 0;
  ASSERT_EQ(cuGraphicsResourceGetMappedPointer_v2(&first, nullptr, handle), CUDA_SUCCESS);
  expectFailure([&] { return cuGraphicsMapResources(1, &handle, nullptr); }, 208,
                "Graphics resource is already mapped.");
  CUdeviceptr still = 0;
  ASSERT_EQ(cuGraphicsResourceGetMappedPointer_v2(&still, nullptr, handle), CUDA_SUCCESS);
  EXPECT_EQ(still, first);
  expectFailure([&] { return cudaGraphicsResourceSetMapFlags(resource, cudaGraphicsMapFlagsReadOnly); }, 999,
                "Cannot set map flags while resource is mapped.");
  cudaArray_t array = nullptr;
  expectFailure([&] { return cudaGraphicsSubResourceGetMappedArray(&array, resource, 0, 0); }, 400,
                "Graphics resource is not an image.");
  ASSERT_EQ(cuGraphicsUnmapResources(1, &handle, nullptr), CUDA_SUCCESS);
  // Once unmapped, the driver API accepts this flags value.
  EXPECT_EQ(cuGraphicsResourceSetMapFlags_v2(handle, 0x7fffffff), CUDA_SUCCESS);
  EXPECT_EQ(cuGraphicsUnregisterResource(handle), CUDA_SUCCESS);
  // The handle is dead after unregistering, so a second unregister gives 400.
  expectFailure([&] { return cuGraphicsUnregisterResource(handle); }, 400, "is not a live graphics resource");
  qvglDeleteObject(buffer);
}

// resources[1] is mapped first, so mapping both maps resources[0], then stops at resources[1] with
// 208 and leaves resources[0] mapped.
TEST_F(GraphicsResourceTest, AListMapsInOrderUpToTheFirstFailure) {
  const std::uint32_t first = qvglCreateBuffer(4096);
  const std::uint32_t second = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resources[2] = {registerBuffer(first), registerBuffer(second)};
  ASSERT_EQ(cudaGraphicsMapResources(1, &resources[1], 0), cudaSuccess);
  expectFailure([&] { return cudaGraphicsMapResources(2, resources, 0); }, 208, "already mapped");
  EXPECT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, resources[0]), cudaSuccess);
  // Both are mapped now, so unmapping both succeeds.
  ASSERT_EQ(cudaGraphicsUnmapResources(2, resources, 0), cudaSuccess);
  for (cudaGraphicsResource_t resource : resources) EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(first);
  qvglDeleteObject(second);
}

// Each map exports the object again, so a resize between maps shows up: 4096 bytes first, then 3 x
// 4096 + 100 = 12388.
TEST_F(GraphicsResourceTest, EachMappingExportsAfresh) {
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  std::size_t size = 0;
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, &size, resource), cudaSuccess);
  EXPECT_EQ(size, 4096u);
  ASSERT_EQ(cudaGraphicsUnmapResources(1, &resource, 0), cudaSuccess);
  qvglResizeBuffer(buffer, 3 * 4096 + 100);
  ASSERT_EQ(cudaGraphicsMapResources(1, &resource, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphicsResourceGetMappedPointer(nullptr, &size, resource), cudaSuccess);
  EXPECT_EQ(size, 3 * 4096u + 100);
  // A mapped object goes with its mapping, without an unmap.
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  // Unregistering the mapped resource closed its export descriptor as well.
  EXPECT_EQ(qvglOpenExports(), 0);
  qvglDeleteObject(buffer);
}

// Each forced export result fails the map with 400 and its own message and leaves the resource
// unmapped, so a pointer query gives 211.
TEST_F(GraphicsResourceTest, RefusedExportsLeaveTheObjectUnmapped) {
  const std::uint32_t buffer = qvglCreateBuffer(4096);
  cudaGraphicsResource_t resource = registerBuffer(buffer);
  struct Case {
    int result;
    const char* text;
  };
  for (const Case& c : {Case{8, "Could not export Mesa resource: invalid object"},
                        Case{1, "Could not export Mesa resource: out of resources"},
                        Case{10, "Could not export Mesa resource: unsupported"},
                        Case{11, "Could not export Mesa resource: unknown error"}}) {
    SCOPED_TRACE(c.text);
    qvglSetExportResult(c.result);
    expectFailure([&] { return cudaGraphicsMapResources(1, &resource, 0); }, 400, c.text);
    expectFailure([&] { return cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, resource); }, 211,
                  "not mapped");
  }
  // Reset, or every later map in this test would fail.
  qvglSetExportResult(0);
  // An object the export places past the end of its buffer is refused, not
  // mapped beyond it.
  qvglSetExportOffset(4096);
  // An offset of 4096 equals the buffer size, so no byte of the object fits and the map fails with
  // 219.
  expectFailure([&] { return cudaGraphicsMapResources(1, &resource, 0); }, 219, "does not fit");
  expectFailure([&] { return cudaGraphicsResourceGetMappedPointer(nullptr, nullptr, resource); }, 211,
                "not mapped");
  qvglSetExportOffset(0);
  // The refused exports closed the descriptors they had received.
  EXPECT_EQ(qvglOpenExports(), 0);
  // A name GL does not know is refused by the export at mapping time.
  cudaGraphicsResource_t unknown = registerBuffer(9999);
  expectFailure([&] { return cudaGraphicsMapResources(1, &unknown, 0); }, 400, "invalid object");
  EXPECT_EQ(cudaGraphicsUnregisterResource(unknown), cudaSuccess);
  EXPECT_EQ(cudaGraphicsUnregisterResource(resource), cudaSuccess);
  qvglDeleteObject(buffer);
}

// The older buffer-object calls register a name per CUDA context and map it to a device address.
TEST_F(GraphicsResourceTest, BufferObjectsAreNamedInTheCurrentContext) {
  const std::uint32_t buffer = qvglCreateBuffer(8192);
  // Byte 100 of the GL store is set to 7 and read back through the mapped address.
  static_cast<char*>(qvglData(buffer))[100] = 7;
  ASSERT_EQ(cuGLInit(), CUDA_SUCCESS);
  ASSERT_EQ(cudaGLRegisterBufferObject(buffer), cudaSuccess);
  CUdeviceptr address = 0;
  std::size_t size = 0;
  ASSERT_EQ(cuGLMapBufferObject_v2(&address, &size, buffer), CUDA_SUCCESS);
  EXPECT_EQ(size, 8192u);
  char value = 0;
  ASSERT_EQ(cudaMemcpy(&value, reinterpret_cast<char*>(address) + 100, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(value, 7);
  ASSERT_EQ(cudaGLUnmapBufferObject(buffer), cudaSuccess);

  // The runtime's map reports under the driver's name: its error leaves the
  // last error alone; the runtime's unmap sets it.
  cudaGetLastError();
  void* pointer = nullptr;
  // 4242 was never registered.
  EXPECT_EQ(cudaGLMapBufferObject(&pointer, 4242), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaGLUnmapBufferObject(4242), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);

  // Another context does not know the name.
  CUcontext other = nullptr;
  CUdevice device = 0;
  ASSERT_EQ(cuDeviceGet(&device, 0), CUDA_SUCCESS);
  // cuCtxCreate makes the new context current, so the map below runs in it; destroying it leaves
  // the test's context current again for the maps that follow.
  ASSERT_EQ(cuCtxCreate(&other, 0, device), CUDA_SUCCESS);
  expectFailure([&] { return cuGLMapBufferObject_v2(&address, &size, buffer); }, 400, "GL buffer not registered");
  ASSERT_EQ(cuCtxDestroy(other), CUDA_SUCCESS);

  ASSERT_EQ(cudaGLMapBufferObjectAsync(&pointer, buffer, 0), cudaSuccess);
  // The asynchronous map returns the same address as the earlier map.
  EXPECT_EQ(pointer, reinterpret_cast<void*>(address));
  // As with graphics resources, map flags cannot change while mapped (999).
  expectFailure([&] { return cuGLSetBufferObjectMapFlags(buffer, 1); }, 999, "while resource is mapped");
  ASSERT_EQ(cudaGLUnmapBufferObjectAsync(buffer, 0), cudaSuccess);
  // A second registration of the name replaces the first object.
  ASSERT_EQ(cuGLRegisterBufferObject(buffer), CUDA_SUCCESS);
  ASSERT_EQ(cuGLUnregisterBufferObject(buffer), CUDA_SUCCESS);
  // One unregister removed the name even though it was registered twice, so a second unregister
  // gives 400.
  expectFailure([&] { return cuGLUnregisterBufferObject(buffer); }, 400, "GL buffer not registered");
  qvglDeleteObject(buffer);
}

} // namespace
} // namespace quorvane::test

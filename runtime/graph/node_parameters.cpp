// The parameter setters of kernel and copy nodes that look kernels and
// device variables up on the calling thread's device. Every check and
// lookup runs before the node changes, so a refused call leaves it whole.
#include <cstring>

#include <cuda_runtime_api.h>
#include <quorvane/library_context.h>

#include "code/host_symbol_registry.h"
#include "code/kernel_call.h"
#include "code/linked_symbol.h"
#include "code/registered_symbols.h"
#include "context/context_use.h"
#include "context/cuda_context.h"
#include "context/device.h"
#include "foundation/api_error.h"
#include "foundation/library_context_access.h"
#include "foundation/thread_state.h"
#include "engine/array_swizzle.h"
#include "engine/memcpy3d_geometry.h"
#include "graph/node_kinds.h"

namespace quorvane::Template {

namespace {

int currentOrdinal() {
  ContextUse context = ContextUse::current(currentThreadState());
  return static_cast<int>(context->device->ordinal);
}

/// The kernel on the current context's device; a node captured from a
/// launch without a host stub keeps the device kernel it was captured with.
const DeviceKernel& resolveKernel(const void* func, DeviceKernel* captured) {
  if (!func && captured) return *captured;
  KernelCall lookup;
  lookup.setKernelSymbolFromHostFunction(func, currentOrdinal());
  return *lookup.kernel;
}

void* pointerTo(std::uint64_t address) { return reinterpret_cast<void*>(address); }

} // namespace

void KernelNode::setParams(const cudaKernelNodeParams* values) {
  if (!values) throwNull("pNodeParams");
  if (!values->func) throwInvalid("pNodeParams->func == nullptr");
  if (!values->kernelParams && values->extra)
    throw ApiError(cudaErrorNotSupported, "%s", "pNodeParams->extra not supported");
  if (!values->kernelParams) throwInvalid("pNodeParams->func == nullptr && pNodeParams->extra == nullptr");
  if (values->extra) throwInvalid("pNodeParams->func != nullptr && pNodeParams->extra != nullptr");
  const DeviceKernel& resolved = resolveKernel(values->func, nullptr);
  const std::vector<std::uint64_t>& table = resolved.info->parameters;
  std::size_t end = 0;
  if (!table.empty())
    end = std::size_t{KernelInfo::parameterOffset(table.back())} + KernelInfo::parameterSize(table.back());

  func = values->func;
  kernel = nullptr;
  grid = {values->gridDim.x, values->gridDim.y, values->gridDim.z};
  block = {values->blockDim.x, values->blockDim.y, values->blockDim.z};
  sharedMemBytes = values->sharedMemBytes;
  arguments.resize(end);
  for (std::size_t i = 0; i < table.size(); ++i)
    std::memcpy(arguments.data() + KernelInfo::parameterOffset(table[i]), values->kernelParams[i],
                KernelInfo::parameterSize(table[i]));
}

void** KernelNode::kernelParams() {
  const std::vector<std::uint64_t>& table = resolveKernel(func, kernel).info->parameters;
  parameterPointers.resize(table.size(), nullptr);
  for (std::size_t i = 0; i < table.size(); ++i)
    parameterPointers[i] = arguments.data() + KernelInfo::parameterOffset(table[i]);
  return parameterPointers.data();
}

void CopyNode::setParams(const cudaMemcpy3DParms* values) {
  if (!values) throwNull("pCopyParams");
  // The node keeps addresses only: an array freed before the graph runs is
  // the caller's fault, as for any memory.
  CopyArrayUses uses;
  const CopyGeometry g = normalizeMemcpy3DParms(*values, uses);
  params = {g.dst,      g.dstPitch,      g.dstSlicePitch, g.src,   g.srcPitch,
            g.srcSlicePitch, g.width, g.height, g.depth, copySwizzle(uses.dst.get(), uses.src.get())};
}

void CopyNode::setParamsFromSymbol(void* destination, const void* symbol, std::size_t count, std::size_t offset,
                                   cudaMemcpyKind kind) {
  if (!destination) throwNull("dst");
  if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice)
    throwInvalid("kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice");
  setParams1D(destination, pointerTo(symbolDeviceAddress(symbol, count, offset)), count);
}

void CopyNode::setParamsToSymbol(const void* symbol, const void* source, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
  if (!source) throwNull("src");
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice)
    throwInvalid("kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice");
  setParams1D(pointerTo(symbolDeviceAddress(symbol, count, offset)), source, count);
}

std::uint64_t symbolDeviceAddress(const void* symbol, std::size_t count, std::size_t offset) {
  if (!symbol) throwNull("symbol");
  RegisteredVariable* variable = libraryContext()->variableRegistry->lookupHostAddress(symbol);
  const LinkedSymbol* linked = variable->getDeviceSymbol(currentOrdinal());
  // Compared without a sum that could wrap.
  if (count > linked->size || offset > linked->size - count)
    throw ApiError(cudaErrorIllegalAddress, "%s", "count + offset past end of symbol");
  return linked->address + offset;
}

} // namespace quorvane::Template

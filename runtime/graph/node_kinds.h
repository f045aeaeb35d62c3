// The ten node kinds of a graph template with their parameters.
#pragma once

#include <quorvane/export.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <llvm/ADT/SmallVector.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "engine/launch_attributes.h"
#include "engine/swizzle.h"
#include "graph/template_graph.h"
#include "graph/template_node.h"

namespace quorvane {
struct DeviceKernel;
}

namespace quorvane::Template {

/// Code 1 "`%s` is null" naming the parameter.
[[noreturn]] void throwNull(const char* name);
/// Code 1 with `text`.
[[noreturn]] void throwInvalid(const char* text);

/// The node behind `handle` as kind `T`: code 1 "`%s` is null" naming
/// "node", or "node is the wrong type of node" for another kind.
template <class T> T* nodeCast(Node* node) {
  if (!node) throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "`%s` is null", "node");
  if (node->getType() != T::nodeType)
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "node is the wrong type of node");
  return static_cast<T*>(node);
}

/// Typed handle lookups shared by the kinds.
template <class T> struct TypedNode {
  static T* fromHandle(CUgraphNode handle) { return nodeCast<T>(Node::fromHandle(handle)); }
};

using Dim3 = std::array<std::uint32_t, 3>;

class QUORVANE_EXPORT KernelNode final : public Node, public TypedNode<KernelNode> {
public:
  static constexpr NodeType nodeType = NodeType::kernel;
  using TypedNode<KernelNode>::fromHandle;
  explicit KernelNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  const char* dotShape() const override { return "octagon"; }
  std::string typeName() const override { return "KERNEL"; }
  std::string dotDetails(std::uint32_t flags) const override;
  /// The kernel's registered name; verbose adds the launch configuration.
  std::string dotName(bool verbose) const override;

  /// Checks `values` and resolves its kernel for the current context's
  /// device before anything changes; then stores the launch shape and packs
  /// the arguments at the kernel's parameter offsets (bytes kept from an
  /// earlier packing keep their values, new ones are zero). Only the
  /// argument-array form is taken: `extra` gives 801 alone, 1 with
  /// `kernelParams`.
  void setParams(const cudaKernelNodeParams* values);
  /// One pointer per kernel parameter into the packed bytes, rebuilt on
  /// every call; the array belongs to the node.
  void** kernelParams();

  /// Per-launch attributes: captured launches start from their stream's
  /// block; the attribute entry points read and write it.
  LaunchAttributes attributes;
  /// The kernel's host stub as registered with the kernel registry.
  const void* func = nullptr;
  /// The device kernel a captured launch named; lowering uses it when the
  /// node has no host stub (launches through a module function).
  DeviceKernel* kernel = nullptr;
  Dim3 grid{0, 1, 1};
  Dim3 block{0, 1, 1};
  std::uint32_t sharedMemBytes = 0;
  /// The packed argument bytes.
  std::vector<std::uint8_t> arguments;
  /// Built on request only.
  llvm::SmallVector<void*, 8> parameterPointers;

private:
  KernelNode(Template::Graph* target, const KernelNode& source);
};

/// A 3D copy in the layout of the normalized copy parameters, and the
/// layout of its tiled side (mode 0: none).
struct CopyParams {
  std::uint64_t destination = 0, destinationPitch = 0, destinationSlicePitch = 0;
  std::uint64_t source = 0, sourcePitch = 0, sourceSlicePitch = 0;
  std::uint64_t width = 0, height = 1, depth = 1;
  Swizzle swizzle;
};

class QUORVANE_EXPORT CopyNode final : public Node, public TypedNode<CopyNode> {
public:
  static constexpr NodeType nodeType = NodeType::copy;
  using TypedNode<CopyNode>::fromHandle;
  explicit CopyNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "MEMCPY"; }

  /// One row of `count` bytes; code 1 naming "dst" or "src" when null.
  void setParams1D(void* destination, const void* source, std::size_t count);
  /// All nine values, already normalized.
  void setParams(const CopyParams& values) { params = values; }
  /// The three-dimensional form, normalized; code 1 naming "pCopyParams"
  /// when null, and the normalization's own refusals.
  void setParams(const cudaMemcpy3DParms* values);
  /// One row from a device variable: code 1 for a null `destination` or a
  /// kind other than device-to-host and device-to-device.
  void setParamsFromSymbol(void* destination, const void* symbol, std::size_t count, std::size_t offset,
                           cudaMemcpyKind kind);
  /// One row into a device variable: code 1 for a null `source` or a kind
  /// other than host-to-device and device-to-device.
  void setParamsToSymbol(const void* symbol, const void* source, std::size_t count, std::size_t offset,
                         cudaMemcpyKind kind);

  CopyParams params;

private:
  CopyNode(Template::Graph* target, const CopyNode& source) : Node(target, source), params(source.params) {}
};

class QUORVANE_EXPORT FillNode final : public Node, public TypedNode<FillNode> {
public:
  static constexpr NodeType nodeType = NodeType::fill;
  using TypedNode<FillNode>::fromHandle;
  explicit FillNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "MEMSET"; }
  std::string dotDetails(std::uint32_t flags) const override;

  /// Code 1 for a null block ("pMemsetParams"), a null destination, or a
  /// pitch below the width with two rows or more.
  void setParams(const cudaMemsetParams* values);

  std::uint64_t dst = 0, pitch = 0;
  std::uint32_t value = 0, elementSize = 0;
  std::uint64_t width = 0, height = 0;

private:
  FillNode(Template::Graph* target, const FillNode& source);
};

class QUORVANE_EXPORT HostFunctionNode final : public Node, public TypedNode<HostFunctionNode> {
public:
  static constexpr NodeType nodeType = NodeType::host;
  using TypedNode<HostFunctionNode>::fromHandle;
  explicit HostFunctionNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "HOST"; }
  std::string dotDetails(std::uint32_t flags) const override;

  /// Code 1 for a null block ("pNodeParams") or a null function.
  void setParams(const cudaHostNodeParams* values);

  cudaHostFn_t fn = nullptr;
  void* userData = nullptr;

private:
  HostFunctionNode(Template::Graph* target, const HostFunctionNode& source)
      : Node(target, source), fn(source.fn), userData(source.userData) {}
};

class QUORVANE_EXPORT SubgraphNode final : public Node, public TypedNode<SubgraphNode> {
public:
  static constexpr NodeType nodeType = NodeType::subgraph;
  using TypedNode<SubgraphNode>::fromHandle;
  /// Owns `child`, always a clone made for this node.
  SubgraphNode(Template::Graph* graph, std::unique_ptr<Template::Graph> child);
  /// Code 1 for a graph with memory nodes: its copies in two child-graph
  /// nodes would place their allocations at the same addresses.
  static void checkChild(const Template::Graph& graph);
  ~SubgraphNode() override;

  /// Never called: graphs are flattened before they are lowered.
  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override;

  Template::Graph* getChild() const noexcept { return child.get(); }
  /// Puts a clone of `graph` in place of the child (checked and cloned
  /// first, so a refused graph leaves the old child).
  void setChild(const Template::Graph& graph);
  /// Hands the child graph over; the node keeps none.
  std::unique_ptr<Template::Graph> takeChild() noexcept;
  void replaceChild(std::unique_ptr<Template::Graph> graph) noexcept;

private:
  friend class Template::Graph;
  /// Deep copy (the public clone).
  SubgraphNode(Template::Graph* target, const SubgraphNode& source);
  /// Copy rule with `shell` as the child, which the caller fills: graph
  /// cloning fills nested children from its own work list, not by recursion.
  SubgraphNode(Template::Graph* target, const SubgraphNode& source, std::unique_ptr<Template::Graph> shell)
      : Node(target, source), child(std::move(shell)) {
    adoptChild();
  }
  /// Marks the child as one (Graph::isChildGraph).
  void adoptChild() noexcept;

  std::unique_ptr<Template::Graph> child;
};

class QUORVANE_EXPORT EmptyNode final : public Node, public TypedNode<EmptyNode> {
public:
  static constexpr NodeType nodeType = NodeType::empty;
  using TypedNode<EmptyNode>::fromHandle;
  explicit EmptyNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "EMPTY"; }

private:
  EmptyNode(Template::Graph* target, const EmptyNode& source) : Node(target, source) {}
};

/// Base of the two event kinds: the event object is not owned.
class QUORVANE_EXPORT EventNode : public Node {
public:
  EventNode(Template::Graph* graph, NodeType type, CUevent_st* event) : Node(graph, type), event(event) {}
  std::string dotDetails(std::uint32_t flags) const override;

  CUevent_st* event;
};

class QUORVANE_EXPORT EventWaitNode final : public EventNode, public TypedNode<EventWaitNode> {
public:
  static constexpr NodeType nodeType = NodeType::eventWait;
  using TypedNode<EventWaitNode>::fromHandle;
  EventWaitNode(Template::Graph* graph, CUevent_st* event) : EventNode(graph, nodeType, event) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "EVENT_WAIT"; }
};

class QUORVANE_EXPORT EventRecordNode final : public EventNode, public TypedNode<EventRecordNode> {
public:
  static constexpr NodeType nodeType = NodeType::eventRecord;
  using TypedNode<EventRecordNode>::fromHandle;
  EventRecordNode(Template::Graph* graph, CUevent_st* event) : EventNode(graph, nodeType, event) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "EVENT_RECORD"; }
};

class QUORVANE_EXPORT MemAllocNode final : public Node, public TypedNode<MemAllocNode> {
public:
  static constexpr NodeType nodeType = NodeType::memAlloc;
  using TypedNode<MemAllocNode>::fromHandle;
  explicit MemAllocNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "MALLOC"; }
  std::string dotDetails(std::uint32_t flags) const override;

  std::uint32_t getDevice() const noexcept { return static_cast<std::uint32_t>(params.poolProps.location.id); }

  /// Stored whole; `dptr` is placed by the graph's memory plan.
  cudaMemAllocNodeParams params{};
  /// Cleared when a free node of the same graph claims the allocation.
  std::uint8_t unfreed = 1;
};

class QUORVANE_EXPORT MemFreeNode final : public Node, public TypedNode<MemFreeNode> {
public:
  static constexpr NodeType nodeType = NodeType::memFree;
  using TypedNode<MemFreeNode>::fromHandle;
  explicit MemFreeNode(Template::Graph* graph) : Node(graph, nodeType) {}

  StreamWork operator()(const LoweringTarget& target, LoweredGraph& lowered, Lowerings& lowerings) const override;
  Node* clone(Template::Graph* target) const override;
  std::string typeName() const override { return "FREE"; }
  std::string dotDetails(std::uint32_t flags) const override;

  /// The allocation this node frees when it is one of the same graph.
  MemAllocNode* allocation = nullptr;
  std::uint64_t dptr = 0;
};

/// The device address of byte `offset` of the device variable registered
/// under `symbol`, on the current context's device: code 1 naming "symbol"
/// when null, 700 when `count` bytes from `offset` pass its end.
QUORVANE_EXPORT std::uint64_t symbolDeviceAddress(const void* symbol, std::size_t count, std::size_t offset);

} // namespace quorvane::Template

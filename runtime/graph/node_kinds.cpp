/*
 * Clones node kinds and sets their parameters. Kernel, copy, fill, host, subgraph and empty nodes
 * clone through private copy constructors and come back uninserted. Event and memory nodes are
 * rebuilt through their public constructors and passed to insertClone on the target. Setters check
 * every input before writing a field, so a refused call leaves the node unchanged. A subgraph node
 * owns its child graph and marks each child it holds as one.
 */
#include "graph/node_kinds.h"

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "graph/template_graph.h"

namespace quorvane::Template {

// Both helpers throw cudaErrorInvalidValue.
[[noreturn]] void throwNull(const char* name) {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "`%s` is null", name);
}

[[noreturn]] void throwInvalid(const char* text) {
  throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "%s", text);
}

// Copy rule: same local id, type and disabled flag; the caller inserts.

KernelNode::KernelNode(Template::Graph* target, const KernelNode& source)
    : Node(target, source), attributes(source.attributes), func(source.func), kernel(source.kernel),
      grid(source.grid), block(source.block),
      sharedMemBytes(source.sharedMemBytes), arguments(source.arguments) {}

// Uninserted, per the copy rule; parameterPointers stays empty until kernelParams rebuilds it.
Node* KernelNode::clone(Template::Graph* target) const { return new KernelNode(target, *this); }

Node* CopyNode::clone(Template::Graph* target) const { return new CopyNode(target, *this); }

// Count 256 gives both pitches and both slice pitches 256, width 256, height 1, depth 1 and no
// swizzle.
void CopyNode::setParams1D(void* destination, const void* source, std::size_t count) {
  if (!destination) throwNull("dst");
  if (!source) throwNull("src");
  const auto to = reinterpret_cast<std::uint64_t>(destination);
  const auto from = reinterpret_cast<std::uint64_t>(source);
  params = {to, count, count, from, count, count, count, 1, 1, Swizzle{}};
}

FillNode::FillNode(Template::Graph* target, const FillNode& source)
    : Node(target, source), dst(source.dst), pitch(source.pitch), value(source.value),
      elementSize(source.elementSize), width(source.width), height(source.height) {}

Node* FillNode::clone(Template::Graph* target) const { return new FillNode(target, *this); }

// Pitch is compared with width only from two rows up, so one row of width 64 with pitch 0 passes.
void FillNode::setParams(const cudaMemsetParams* values) {
  if (!values) throwNull("pMemsetParams");
  if (!values->dst) throwInvalid("pMemsetParams->dst == nullptr");
  if (values->height >= 2 && values->pitch < values->width) throwInvalid("pMemsetParams->pitch < pMemsetParams->width");
  dst = reinterpret_cast<std::uint64_t>(values->dst);
  pitch = values->pitch;
  value = values->value;
  elementSize = values->elementSize;
  width = values->width;
  height = values->height;
}

Node* HostFunctionNode::clone(Template::Graph* target) const { return new HostFunctionNode(target, *this); }

void HostFunctionNode::setParams(const cudaHostNodeParams* values) {
  if (!values) throwNull("pNodeParams");
  if (!values->fn) throwInvalid("pNodeParams->fn == nullptr");
  fn = values->fn;
  userData = values->userData;
}

// checkChild is not run here; callers that need the memory-node rule run it first.
SubgraphNode::SubgraphNode(Template::Graph* graph, std::unique_ptr<Template::Graph> child)
    : Node(graph, nodeType), child(std::move(child)) {
  adoptChild();
}

// A null source child stays null; otherwise the whole child graph is cloned.
SubgraphNode::SubgraphNode(Template::Graph* target, const SubgraphNode& source)
    : Node(target, source), child(source.child ? Template::Graph::clone(*source.child) : nullptr) {
  adoptChild();
}

void SubgraphNode::checkChild(const Template::Graph& graph) {
  if (graph.hasMemoryNodes())
    throw veldo::ErrorCodeException<cudaError>(cudaErrorInvalidValue, "%s",
                                               "A child graph cannot contain allocation or free nodes.");
}

void SubgraphNode::adoptChild() noexcept {
  if (child) child->markChildGraph();
}

SubgraphNode::~SubgraphNode() = default;

Node* SubgraphNode::clone(Template::Graph* target) const { return new SubgraphNode(target, *this); }

std::string SubgraphNode::typeName() const {
  // 0 when no child is held, as after takeChild.
  return "SUBGRAPH: " + std::to_string(child ? child->getId() : 0);
}

void SubgraphNode::setChild(const Template::Graph& graph) {
  // The check and the clone both run before the assignment, so if either throws the old child
  // stays.
  checkChild(graph);
  child = Template::Graph::clone(graph);
  adoptChild();
}

std::unique_ptr<Template::Graph> SubgraphNode::takeChild() noexcept { return std::move(child); }

// Unlike setChild, the graph is taken unchecked and owned as given, not cloned.
void SubgraphNode::replaceChild(std::unique_ptr<Template::Graph> graph) noexcept {
  child = std::move(graph);
  adoptChild();
}

Node* EmptyNode::clone(Template::Graph* target) const { return new EmptyNode(target, *this); }

// Creation rule: a node made in the target as node creation makes it, but
// keeping the disabled flag: the bake clones an executable graph's copies,
// and a disabled node must stay disabled through it.

Node* EventWaitNode::clone(Template::Graph* target) const {
  // Only the event pointer and the disabled flag carry over; neither node owns the event.
  auto copy = std::make_unique<EventWaitNode>(target, event);
  copy->setDisabled(isDisabled());
  return insertClone(*target, std::move(copy));
}

Node* EventRecordNode::clone(Template::Graph* target) const {
  auto copy = std::make_unique<EventRecordNode>(target, event);
  copy->setDisabled(isDisabled());
  return insertClone(*target, std::move(copy));
}

Node* MemAllocNode::clone(Template::Graph* target) const {
  auto copy = std::make_unique<MemAllocNode>(target);
  copy->params = params;
  copy->unfreed = unfreed;
  copy->setDisabled(isDisabled());
  return insertClone(*target, std::move(copy));
}

Node* MemFreeNode::clone(Template::Graph* target) const {
  auto copy = std::make_unique<MemFreeNode>(target);
  copy->dptr = dptr;
  // Remapped through the target's cloneOf so the copy points at the allocation's counterpart in
  // the target, not into the source graph; with no allocation it stays null.
  if (allocation) copy->allocation = static_cast<MemAllocNode*>(target->cloneOf(*allocation));
  copy->setDisabled(isDisabled());
  return insertClone(*target, std::move(copy));
}

} // namespace quorvane::Template

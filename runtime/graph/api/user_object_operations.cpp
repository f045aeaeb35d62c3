// User objects and the references graphs hold on them.
#include "device_api/context_api_support.h"
#include "graph/api/graph_operations.h"
#include "graph/template_graph.h"
#include "graph/user_object.h"

namespace veldo::cuda {

using quorvane::UserObject;
using quorvane::Template::Graph;

namespace {

// Only this bit of the retain flags is read; graphRetainUserObject ignores any other bits set.
constexpr unsigned moveFlag = CU_GRAPH_USER_OBJECT_MOVE;

// Checks the handle for null, then has checkHandle resolve it as a UserObject, so every entry
// point that takes an object checks it the same way.
UserObject& objectOf(CUuserObject handle) {
  checkNotNull(handle, "object");
  return quorvane::checkHandle<UserObject>(handle, "object");
}

// After the null check the handle goes straight to Graph::fromHandle, with no checkHandle step as
// objects get.
Graph& graphOf(CUgraph handle) {
  checkNotNull(handle, "graph");
  return *Graph::fromHandle(handle);
}

} // namespace

// The output pointer is checked before the object is made; pointer, destroy and initialCount reach
// UserObject::create unchecked here.
void userObjectCreate(CUuserObject* object, void* pointer, CUhostFn destroy, unsigned initialCount) {
  checkNotNull(object, "object_out");
  *object = reinterpret_cast<CUuserObject>(UserObject::create(pointer, destroy, initialCount));
}

void userObjectRetain(CUuserObject object, unsigned count) { objectOf(object).retain(count); }

void userObjectRelease(CUuserObject object, unsigned count) { objectOf(object).release(count); }

void graphRetainUserObject(CUgraph graph, CUuserObject object, unsigned count, unsigned flags) {
  // The move bit becomes a boolean for the graph's own reference set.
  graphOf(graph).userObjects.retain(objectOf(object), count, (flags & moveFlag) != 0);
}

void graphReleaseUserObject(CUgraph graph, CUuserObject object, unsigned count) {
  graphOf(graph).userObjects.release(objectOf(object), count);
}

} // namespace veldo::cuda

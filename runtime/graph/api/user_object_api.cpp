// The user-object entry points of both APIs.
#include <cuda.h>
#include <cuda_runtime_api.h>
#include <quorvane/export.h>

#include "graph/api/graph_api_call.h"
#include "graph/api/graph_operations.h"

extern "C" {

// The creation flags (no destructor synchronisation) are accepted unread: a
// destroy callback runs when the last reference goes, on the releasing thread
// or, for an executable graph, after its last launch.
QUORVANE_GRAPH_EXPORTS(cuUserObjectCreate, cudaUserObjectCreate,
                       (CUuserObject * object, void* pointer, CUhostFn destroy, unsigned int initialCount,
                        unsigned int),
                       veldo::cuda::userObjectCreate(object, pointer, destroy, initialCount))
QUORVANE_GRAPH_EXPORTS(cuUserObjectRetain, cudaUserObjectRetain, (CUuserObject object, unsigned int count),
                       veldo::cuda::userObjectRetain(object, count))
QUORVANE_GRAPH_EXPORTS(cuUserObjectRelease, cudaUserObjectRelease, (CUuserObject object, unsigned int count),
                       veldo::cuda::userObjectRelease(object, count))
QUORVANE_GRAPH_EXPORTS(cuGraphRetainUserObject, cudaGraphRetainUserObject,
                       (CUgraph graph, CUuserObject object, unsigned int count, unsigned int flags),
                       veldo::cuda::graphRetainUserObject(graph, object, count, flags))
QUORVANE_GRAPH_EXPORTS(cuGraphReleaseUserObject, cudaGraphReleaseUserObject,
                       (CUgraph graph, CUuserObject object, unsigned int count),
                       veldo::cuda::graphReleaseUserObject(graph, object, count))

} // extern "C"

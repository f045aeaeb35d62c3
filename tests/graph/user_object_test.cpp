// User objects and the per-owner reference maps.
#include <gtest/gtest.h>

#include <cuda_runtime_api.h>
#include <veldo/exception.h>

#include "graph/template_graph.h"

namespace quorvane {
namespace {

using Error = veldo::ErrorCodeException<cudaError>;

// destroyed counts callback runs per test and is reset in SetUp. countDestroy also increments the
// int its user data points to, so a test can see which resource was destroyed.
int destroyed = 0;
void countDestroy(void* pointer) {
  ++destroyed;
  *static_cast<int*>(pointer) += 1;
}

class UserObjectTest : public ::testing::Test {
protected:
  void SetUp() override { destroyed = 0; }
  int resource = 0;
};

TEST_F(UserObjectTest, CreationRefusesAZeroCount) {
  try {
    // A count of zero is refused with cudaErrorInvalidValue. FAIL runs only if create returns
    // normally.
    UserObject::create(&resource, countDestroy, 0);
    FAIL();
  } catch (const Error& error) {
    EXPECT_EQ(error.code, cudaErrorInvalidValue);
    EXPECT_STREQ(error.message(), "initial refcount was zero");
  }
}

// Retaining with true moves the two creation references into the graph, so the object still counts
// 2, not 4. Destroying the graph drops both and runs the callback exactly once.
TEST_F(UserObjectTest, AMovedReferenceIsReleasedWithTheGraph) {
  UserObject* object = UserObject::create(&resource, countDestroy, 2);
  {
    Template::Graph graph;
    graph.userObjects.retain(*object, 2, true);
    EXPECT_EQ(object->getReferences(), 2u);
    EXPECT_EQ(graph.userObjects.countOf(*object), 2u);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(resource, 1);
}

// retainAllOf adds references of its own, which brings the count to 2. The callback waits for the
// last owner, the executable's map, to release.
TEST_F(UserObjectTest, TheLastOfSeveralOwnersRunsTheCallback) {
  UserObject* object = UserObject::create(&resource, countDestroy, 1);
  auto graph = std::make_unique<Template::Graph>();
  graph->userObjects.retain(*object, 1, true);
  UserObjectReferences executable;
  executable.retainAllOf(graph->userObjects);
  EXPECT_EQ(object->getReferences(), 2u);
  graph.reset();
  EXPECT_EQ(destroyed, 0);
  executable.releaseAll();
  EXPECT_EQ(destroyed, 1);
}

// Releasing exactly the 3 held erases the entry. A retain without moving adds a new reference, so
// releasing the creation reference still leaves one alive.
TEST_F(UserObjectTest, ReleasingExactlyWhatIsHeldRemovesTheEntry) {
  UserObject* object = UserObject::create(&resource, countDestroy, 1);
  Template::Graph graph;
  graph.userObjects.retain(*object, 3, false);
  graph.userObjects.release(*object, 3);
  EXPECT_EQ(graph.userObjects.countOf(*object), 0u);
  EXPECT_TRUE(graph.userObjects.empty());
  graph.userObjects.retain(*object, 1, false);
  EXPECT_EQ(graph.userObjects.countOf(*object), 1u);
  object->release(1);
  EXPECT_EQ(destroyed, 0);
}

// Releasing more than is held used to wrap the counts: the callback never
// ran and the graph kept a huge count. Now the release is refused whole.
TEST_F(UserObjectTest, ReleasingMoreThanHeldIsRefusedAndChangesNothing) {
  // The object holds 3 references: 2 from creation and 1 retained by the graph. Releasing 2 from
  // the graph, which holds 1, and 4 from the object both throw with the counts unchanged, and the
  // final release of 2 leaves the graph's one.
  UserObject* object = UserObject::create(&resource, countDestroy, 2);
  Template::Graph graph;
  graph.userObjects.retain(*object, 1, false);
  EXPECT_THROW(graph.userObjects.release(*object, 2), Error);
  EXPECT_EQ(graph.userObjects.countOf(*object), 1u);
  EXPECT_EQ(object->getReferences(), 3u);
  EXPECT_THROW(object->release(4), Error);
  EXPECT_EQ(object->getReferences(), 3u);
  object->release(2);
  EXPECT_EQ(destroyed, 0);
}

} // namespace
} // namespace quorvane

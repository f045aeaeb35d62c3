// Stream capture through the entry points: chains, forks and joins, the
// error codes, the guard modes across threads, ids, and replays.
#include <cuda.h>
#include <cuda_runtime_api.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graph/node_kinds.h"
#include "graph/template_graph.h"
#include "stream_gate.h"

// The per-thread names an application reaches through the headers' renames.
extern "C" cudaError_t cudaStreamBeginCapture_v2_ptsz(cudaStream_t stream, cudaStreamCaptureMode mode);
// With a null stream, these per-thread forms act on the calling thread's per-thread default
// stream, as the last test checks.
extern "C" cudaError_t cudaStreamEndCapture_ptsz(cudaStream_t stream, cudaGraph_t* graph);

namespace {

using quorvane::Template::Graph;
using quorvane::Template::Node;
using quorvane::Template::NodeType;

/// Whether a call the capture guard protects is refused on this thread now.
bool guardRefuses() {
  // Peer-access disable is used as a probe because the capture guard refuses it; any other
  // failure, such as peer access never having been enabled, counts as not refused.
  bool refused = cudaDeviceDisablePeerAccess(0) == cudaErrorStreamCaptureUnsupported;
  // Clears the probe's error so it does not leak into the next call's status.
  cudaGetLastError();
  return refused;
}

// Installs `mode` for this thread and returns the mode it replaced; callers pass that back to
// restore it.
cudaStreamCaptureMode exchangeMode(cudaStreamCaptureMode mode) {
  EXPECT_EQ(cudaThreadExchangeStreamCaptureMode(&mode), cudaSuccess);
  return mode;
}

/// Host functions append their tag; one launch of a graph gives one group.
struct TagLog {
  // Host functions may run on a thread other than the test's and from several streams at once, so
  // every append to `tags` takes this lock.
  std::mutex mutex;
  std::vector<int> tags;
  struct Entry {
    TagLog* log;
    int tag;
  };
  // Each Entry lives as long as the log, so the pointer handed out as user data stays valid across
  // every replay of a graph that captured it.
  std::vector<std::unique_ptr<Entry>> entries;

  // Appends to `entries` without the mutex, so it must be called from one thread at a time; the
  // many-threads test creates its entries beforehand for this reason.
  void* entry(int tag) {
    entries.push_back(std::make_unique<Entry>(Entry{this, tag}));
    return entries.back().get();
  }
  static void append(void* data) {
    auto* entry = static_cast<Entry*>(data);
    std::lock_guard lock(entry->log->mutex);
    entry->log->tags.push_back(entry->tag);
  }
  // Stream callbacks report an error status; only a successful one appends the tag.
  static void appendFromCallback(cudaStream_t, cudaError_t status, void* data) {
    if (status == cudaSuccess) append(data);
  }
  // Returns a copy taken under the lock, so callers can inspect it while host functions keep
  // appending.
  std::vector<int> snapshot() {
    std::lock_guard lock(mutex);
    return tags;
  }
};

class StreamCapture : public ::testing::Test {
protected:
  // Non-blocking streams keep the legacy stream's implicit ordering from tying the test streams
  // together.
  void SetUp() override {
    for (cudaStream_t& stream : streams)
      ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    for (cudaEvent_t& event : events)
      ASSERT_EQ(cudaEventCreateWithFlags(&event, cudaEventDisableTiming), cudaSuccess);
  }
  // Ends any capture a test left running so the graph can be freed and the stream destroyed;
  // errors from ending idle streams are cleared by the final cudaGetLastError. ErrorCodes also
  // calls this between rows.
  void TearDown() override {
    for (cudaStream_t stream : streams) {
      cudaGraph_t graph = nullptr;
      cudaStreamEndCapture(stream, &graph);
      if (graph) cudaGraphDestroy(graph);
      cudaStreamDestroy(stream);
    }
    for (cudaEvent_t event : events)
      cudaEventDestroy(event);
    cudaGetLastError();
  }

  void host(cudaStream_t stream, int tag) {
    ASSERT_EQ(cudaLaunchHostFunc(stream, TagLog::append, log.entry(tag)), cudaSuccess);
  }
  /// `from` records an event that `to` waits for.
  void link(cudaStream_t from, cudaStream_t to, cudaEvent_t event) {
    ASSERT_EQ(cudaEventRecord(event, from), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(to, event, 0), cudaSuccess);
  }
  cudaStreamCaptureStatus status(cudaStream_t stream) {
    cudaStreamCaptureStatus result = cudaStreamCaptureStatusNone;
    EXPECT_EQ(cudaStreamIsCapturing(stream, &result), cudaSuccess);
    return result;
  }
  /// Host-function tags of a captured graph's nodes by local id (-1 for
  /// other kinds).
  std::vector<Node*> nodesOf(cudaGraph_t graph) {
    // Treats the runtime graph handle as the library's Graph; the tests index the result expecting
    // capture order, with the first captured node at index 0.
    auto sorted = reinterpret_cast<Graph*>(graph)->sortedNodes();
    return {sorted.begin(), sorted.end()};
  }

  cudaStream_t streams[3] = {};
  cudaEvent_t events[3] = {};
  TagLog log;
};

TEST_F(StreamCapture, CapturedWorkFormsAChainAndRunsNothing) {
  cudaStream_t s = streams[0];
  ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
  EXPECT_EQ(status(s), cudaStreamCaptureStatusActive);
  host(s, 1);
  // A stream callback is captured as a host node too, which the expected types below check.
  ASSERT_EQ(cudaStreamAddCallback(s, TagLog::appendFromCallback, log.entry(2), 0), cudaSuccess);
  // The external flag is what makes a record into an event-record node; a plain record inside
  // capture adds no node, as the fork test's count of four shows.
  ASSERT_EQ(cudaEventRecordWithFlags(events[0], s, cudaEventRecordExternal), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s, &graph), cudaSuccess);
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(status(s), cudaStreamCaptureStatusNone);
  // Waits long enough for any wrongly executed host function to append its tag before the log is
  // checked.
  quorvane::test::settle();
  EXPECT_TRUE(log.snapshot().empty()) << "captured work ran at capture time";

  std::vector<Node*> nodes = nodesOf(graph);
  ASSERT_EQ(nodes.size(), 3u);
  const NodeType types[] = {NodeType::host, NodeType::host, NodeType::eventRecord};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i]->getType(), types[i]) << "node " << i;
    // A chain: the first node has no dependencies and each later one exactly one, the node before
    // it.
    EXPECT_EQ(nodes[i]->getDependencies().size(), i == 0 ? 0u : 1u) << "node " << i;
    if (i) {
      EXPECT_TRUE(nodes[i]->getDependencies().contains(nodes[i - 1])) << "node " << i;
    }
  }
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// Fork to two streams, join back through events: the end adds one empty
// node over both branches. Replayed 100 times, every launch runs the fork
// after the root and the tail after both branches.
TEST_F(StreamCapture, ForkAndJoinReplayInOrder) {
  auto [s0, s1, s2] = streams;
  ASSERT_EQ(cudaStreamBeginCapture(s0, cudaStreamCaptureModeGlobal), cudaSuccess);
  host(s0, 0);
  // Both branches wait on the same recorded point, so each branch's first node depends only on
  // host 0.
  link(s0, s1, events[0]);
  link(s0, s2, events[0]);
  EXPECT_EQ(status(s1), cudaStreamCaptureStatusActive) << "a wait on a captured event joins the capture";
  host(s1, 1);
  host(s2, 2);
  // Rejoining both branches into s0 is required; ending with a branch not joined back fails with
  // the unjoined error.
  link(s1, s0, events[1]);
  link(s2, s0, events[2]);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s0, &graph), cudaSuccess);
  EXPECT_EQ(status(s1), cudaStreamCaptureStatusNone);
  EXPECT_EQ(status(s2), cudaStreamCaptureStatusNone);

  std::vector<Node*> nodes = nodesOf(graph);
  ASSERT_EQ(nodes.size(), 4u);
  // s0 ends with two tails, the last nodes of both branches, so the end adds one empty node that
  // depends on both.
  EXPECT_EQ(nodes[3]->getType(), NodeType::empty);
  EXPECT_TRUE(nodes[3]->getDependencies().contains(nodes[1]));
  EXPECT_TRUE(nodes[3]->getDependencies().contains(nodes[2]));
  EXPECT_TRUE(nodes[1]->getDependencies().contains(nodes[0]));
  EXPECT_TRUE(nodes[2]->getDependencies().contains(nodes[0]));

  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess) << "the executable graph keeps its own copy";
  constexpr int launches = 100;
  for (int i = 0; i < launches; ++i)
    ASSERT_EQ(cudaGraphLaunch(exec, s0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s0), cudaSuccess);
  std::vector<int> tags = log.snapshot();
  // Three tags per launch (0, 1 and 2); the empty join node adds none. With 100 launches that is
  // 300.
  ASSERT_EQ(tags.size(), 3u * launches);
  for (int i = 0; i < launches; ++i) {
    // Launches on one stream run in order, so launch i owns tags 3*i through 3*i+2.
    auto group = tags.begin() + 3 * i;
    EXPECT_EQ(group[0], 0) << "launch " << i;
    // The two branches may run in either order, so only their set is checked.
    EXPECT_TRUE(std::is_permutation(group + 1, group + 3, std::vector<int>{1, 2}.begin())) << "launch " << i;
  }
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

// An event-record node and an event-wait node bind the event anew at each
// launch: a stream outside the graph waits for the graph's record.
TEST_F(StreamCapture, CapturedEventNodesOrderOtherStreams) {
  auto [s0, s1, s2] = streams;
  ASSERT_EQ(cudaStreamBeginCapture(s0, cudaStreamCaptureModeGlobal), cudaSuccess);
  // An external wait is captured as an event-wait node that waits on `events[1]` afresh at each
  // launch.
  ASSERT_EQ(cudaStreamWaitEvent(s0, events[1], cudaEventWaitExternal), cudaSuccess);
  host(s0, 1);
  ASSERT_EQ(cudaEventRecordWithFlags(events[0], s0, cudaEventRecordExternal), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(s0, &graph), cudaSuccess);
  cudaGraphExec_t exec = nullptr;
  ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
  // The first launch bakes the graph while the awaited event has no pending
  // record; later launches must still wait for the record of their time.
  ASSERT_EQ(cudaGraphLaunch(exec, s0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s0), cudaSuccess);
  ASSERT_EQ(log.snapshot(), std::vector<int>{1});
  // Cleared directly without the lock; every host function of the first launch has already run
  // after the synchronize.
  log.tags.clear();
  for (int i = 0; i < 3; ++i) {
    // The graph waits for s2's gated work, and s1 waits for the graph.
    quorvane::test::StreamGate gate;
    // Each round: s2 is gated, then logs 10 and records `events[1]`; the graph waits on that
    // record, logs 1 and records `events[0]`; s1 waits on that record and logs 20.
    gate.block(s2);
    host(s2, 10);
    ASSERT_EQ(cudaEventRecord(events[1], s2), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, s0), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(s1, events[0], 0), cudaSuccess);
    host(s1, 20);
    quorvane::test::settle();
    // Before the gate opens, none of this round's three tags may appear; only the previous rounds'
    // 3*i are there.
    EXPECT_EQ(log.snapshot().size(), 3u * i) << "launch " << i << " went ahead of the awaited record";
    gate.open();
    ASSERT_EQ(cudaStreamSynchronize(s1), cudaSuccess);
    std::vector<int> tags = log.snapshot();
    ASSERT_EQ(tags.size(), 3u * (i + 1));
    // For example, in round i = 1 the log holds six tags and the last three must be 10, 1 and 20,
    // in that order.
    EXPECT_EQ((std::vector<int>(tags.end() - 3, tags.end())), (std::vector<int>{10, 1, 20})) << "launch " << i;
  }
  EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
  EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// Branches of one capture filled from several threads at once: every node
// lands in the graph, each branch stays one chain behind the fork.
TEST_F(StreamCapture, BranchesCapturedFromManyThreads) {
  constexpr int perBranch = 200;
  cudaStream_t branches[2] = {streams[1], streams[2]};
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeRelaxed), cudaSuccess);
  host(streams[0], 0);
  for (cudaStream_t branch : branches)
    link(streams[0], branch, events[0]);
  // Entries are created up front because TagLog::entry is not locked, so the branch threads only
  // launch host functions.
  std::vector<void*> entries;
  for (int i = 0; i < 2 * perBranch; ++i)
    entries.push_back(log.entry(1));
  std::vector<std::thread> threads;
  for (int b = 0; b < 2; ++b)
    threads.emplace_back([&, b] {
      for (int i = 0; i < perBranch; ++i)
        EXPECT_EQ(cudaLaunchHostFunc(branches[b], TagLog::append, entries[b * perBranch + i]), cudaSuccess);
    });
  for (std::thread& thread : threads)
    thread.join();
  link(streams[1], streams[0], events[1]);
  link(streams[2], streams[0], events[2]);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
  std::vector<Node*> nodes = nodesOf(graph);
  // One fork node, 400 host nodes and the empty join node give 402.
  ASSERT_EQ(nodes.size(), 2u + 2 * perBranch);
  int heads = 0;
  for (Node* node : nodes) {
    // The fork and the join are skipped, so each remaining node is a host node whose single
    // dependency is the fork or the previous node on its branch.
    if (node == nodes.front() || node == nodes.back()) continue;
    EXPECT_EQ(node->getDependencies().size(), 1u);
    // A node that depends on the fork starts a branch; exactly two must, one per branch.
    heads += node->getDependencies().contains(nodes.front());
  }
  EXPECT_EQ(heads, 2) << "each branch starts at the fork";
  cudaGraphDestroy(graph);
}

// One row of ErrorCodes: `run` builds the situation and returns the status of the call under test,
// which must equal `expected`.
struct CaptureErrorCase {
  const char* name;
  /// Runs the case on three streams and events; returns the call under test.
  cudaError_t (*run)(cudaStream_t* s, cudaEvent_t* e);
  cudaError_t expected;
};

// The first begin is expected to succeed; only the second, on a stream already capturing, is
// checked.
cudaError_t beginTwice(cudaStream_t* s, cudaEvent_t*) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  return cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
}
cudaError_t updateIdle(cudaStream_t* s, cudaEvent_t*) {
  // The stream is idle, so there is no capture whose dependencies could be updated.
  return cudaStreamUpdateCaptureDependencies(s[0], nullptr, 0, cudaStreamSetCaptureDependencies);
}
cudaError_t updateBadFlags(cudaStream_t* s, cudaEvent_t*) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  // 2 is neither the add flag nor the set flag.
  return cudaStreamUpdateCaptureDependencies(s[0], nullptr, 0, 2);
}
cudaError_t updateForeignNode(cudaStream_t* s, cudaEvent_t*) {
  Graph other;
  // The node belongs to a local graph, not to the capture the stream is about to begin.
  Node* node = other.adopt(std::make_unique<quorvane::Template::EmptyNode>(&other));
  cudaGraphNode_t handle = node->handle();
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  return cudaStreamUpdateCaptureDependencies(s[0], &handle, 1, cudaStreamAddCaptureDependencies);
}
cudaError_t waitExternalOutsideCapture(cudaStream_t* s, cudaEvent_t* e) {
  return cudaStreamWaitEvent(s[0], e[0], cudaEventWaitExternal);
}
cudaError_t waitAcrossCaptures(cudaStream_t* s, cudaEvent_t* e) {
  // Two independent captures: an event recorded in the first and waited on by the second would
  // merge them.
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  cudaStreamBeginCapture(s[1], cudaStreamCaptureModeRelaxed);
  cudaEventRecord(e[0], s[0]);
  return cudaStreamWaitEvent(s[1], e[0], 0);
}
cudaError_t waitPendingOutsideRecord(cudaStream_t* s, cudaEvent_t* e) {
  quorvane::test::StreamGate gate;
  gate.block(s[1]);
  // This record happens outside capture and is still pending behind the gate when the capturing
  // stream waits on it.
  cudaEventRecord(e[0], s[1]);
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  cudaError_t result = cudaStreamWaitEvent(s[0], e[0], 0);
  // The gate opens and s[1] drains before returning, so the gated work does not outlive the row.
  gate.open();
  cudaStreamSynchronize(s[1]);
  return result;
}
cudaError_t unjoinedFork(cudaStream_t* s, cudaEvent_t* e) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeGlobal);
  // s[1] forks off and takes work but never records back into s[0], so its work is left unjoined.
  cudaEventRecord(e[0], s[0]);
  cudaStreamWaitEvent(s[1], e[0], 0);
  cudaLaunchHostFunc(s[1], [](void*) {}, nullptr);
  cudaGraph_t graph = nullptr;
  return cudaStreamEndCapture(s[0], &graph);
}
// The branch's last node is the only node the capture ends with: joined.
cudaError_t branchIsTheWholeEnd(cudaStream_t* s, cudaEvent_t* e) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeGlobal);
  cudaEventRecord(e[0], s[0]);
  cudaStreamWaitEvent(s[1], e[0], 0);
  cudaLaunchHostFunc(s[1], [](void*) {}, nullptr);
  cudaEventRecord(e[1], s[1]);
  cudaStreamWaitEvent(s[0], e[1], 0);
  cudaGraph_t graph = nullptr;
  cudaError_t result = cudaStreamEndCapture(s[0], &graph);
  cudaGraphDestroy(graph);
  return result;
}
cudaError_t endOnJoinedStream(cudaStream_t* s, cudaEvent_t* e) {
  // s[1] only joined by waiting; ending on it rather than on s[0], where the capture began, is
  // refused as unmatched.
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  cudaEventRecord(e[0], s[0]);
  cudaStreamWaitEvent(s[1], e[0], 0);
  cudaGraph_t graph = nullptr;
  return cudaStreamEndCapture(s[1], &graph);
}
cudaError_t synchronizeCapturing(cudaStream_t* s, cudaEvent_t*) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  return cudaStreamSynchronize(s[0]);
}
cudaError_t appendAfterInvalidation(cudaStream_t* s, cudaEvent_t*) {
  cudaStreamBeginCapture(s[0], cudaStreamCaptureModeRelaxed);
  // Querying a capturing stream is not a capturable operation; it invalidates the capture, so the
  // next launch into it fails.
  cudaStreamQuery(s[0]);
  return cudaLaunchHostFunc(s[0], [](void*) {}, nullptr);
}

const CaptureErrorCase captureErrorCases[] = {
    {"BeginTwice", beginTwice, cudaErrorIllegalState},
    {"UpdateDependenciesWithoutCapture", updateIdle, cudaErrorIllegalState},
    {"UpdateDependenciesWithUnknownFlags", updateBadFlags, cudaErrorInvalidValue},
    {"UpdateDependenciesWithANodeOfAnotherGraph", updateForeignNode, cudaErrorInvalidValue},
    {"ExternalWaitOutsideCapture", waitExternalOutsideCapture, cudaErrorIllegalState},
    {"WaitOnAnEventOfAnotherCapture", waitAcrossCaptures, cudaErrorStreamCaptureMerge},
    {"WaitOnAPendingEventRecordedOutside", waitPendingOutsideRecord, cudaErrorStreamCaptureIsolation},
    {"ForkNeverJoined", unjoinedFork, cudaErrorStreamCaptureUnjoined},
    {"BranchJoinedAsTheWholeEnd", branchIsTheWholeEnd, cudaSuccess},
    {"EndOnAStreamThatOnlyJoined", endOnJoinedStream, cudaErrorStreamCaptureUnmatched},
    {"SynchronizeACapturingStream", synchronizeCapturing, cudaErrorStreamCaptureUnsupported},
    {"CaptureAfterInvalidation", appendAfterInvalidation, cudaErrorStreamCaptureInvalidated},
};

TEST_F(StreamCapture, ErrorCodes) {
  for (const CaptureErrorCase& row : captureErrorCases) {
    SCOPED_TRACE(row.name);
    TearDown();
    // Calling TearDown and then SetUp gives each row fresh streams and events and ends whatever
    // capture the previous row left open.
    SetUp();
    EXPECT_EQ(row.run(streams, events), row.expected);
    // Clears any error a row left behind so it cannot surface in the next row.
    cudaGetLastError();
  }
}

// After a failed end nothing captures any more and every count is back:
// a guarded call in global mode goes through.
TEST_F(StreamCapture, FailedEndsEndTheCaptureOnce) {
  cudaGraph_t graph = nullptr;
  EXPECT_EQ(unjoinedFork(streams, events), cudaErrorStreamCaptureUnjoined);
  EXPECT_EQ(status(streams[0]), cudaStreamCaptureStatusNone);
  EXPECT_EQ(status(streams[1]), cudaStreamCaptureStatusNone);
  // After the failed end the stream is idle, so ending it again succeeds and hands out no graph.
  EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
  EXPECT_EQ(graph, nullptr);
  EXPECT_FALSE(guardRefuses());
  // A capture begun afterwards counts and uncounts normally.
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeGlobal), cudaSuccess);
  // A global capture on this thread makes the guarded probe fail, which also invalidates the
  // capture.
  EXPECT_TRUE(guardRefuses());
  EXPECT_EQ(status(streams[0]), cudaStreamCaptureStatusInvalidated) << "the refused call invalidates the capture";
  EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(graph, nullptr);
  EXPECT_FALSE(guardRefuses());
}

// One row of GuardModesAcrossThreads: a capture in `captureMode`, probed from the same or another
// thread running in `probeMode`.
struct GuardCase {
  const char* name;
  cudaStreamCaptureMode captureMode;
  /// The probing thread: the capturing one or another.
  bool sameThread;
  cudaStreamCaptureMode probeMode;
  bool refused;
};

const GuardCase guardCases[] = {
    {"GlobalCaptureRefusesOtherGlobalThreads", cudaStreamCaptureModeGlobal, false, cudaStreamCaptureModeGlobal, true},
    {"GlobalCaptureAllowsRelaxedThreads", cudaStreamCaptureModeGlobal, false, cudaStreamCaptureModeRelaxed, false},
    {"GlobalCaptureAllowsOtherThreadLocalThreads", cudaStreamCaptureModeGlobal, false,
     cudaStreamCaptureModeThreadLocal, false},
    {"ThreadLocalCaptureRefusesItsThread", cudaStreamCaptureModeThreadLocal, true, cudaStreamCaptureModeThreadLocal,
     true},
    {"ThreadLocalCaptureRefusesItsThreadInGlobalMode", cudaStreamCaptureModeThreadLocal, true,
     cudaStreamCaptureModeGlobal, true},
    {"ThreadLocalCaptureAllowsOtherThreads", cudaStreamCaptureModeThreadLocal, false, cudaStreamCaptureModeThreadLocal,
     false},
    {"ThreadLocalCaptureAllowsGlobalThreads", cudaStreamCaptureModeThreadLocal, false, cudaStreamCaptureModeGlobal,
     false},
    {"RelaxedCaptureRefusesNobody", cudaStreamCaptureModeRelaxed, true, cudaStreamCaptureModeGlobal, false},
};

TEST_F(StreamCapture, GuardModesAcrossThreads) {
  for (const GuardCase& row : guardCases) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(cudaStreamBeginCapture(streams[0], row.captureMode), cudaSuccess);
    bool refused = false;
    auto probe = [&] {
      // The probe runs in the row's mode and restores the thread's previous mode afterward, so
      // rows do not affect each other.
      cudaStreamCaptureMode previous = exchangeMode(row.probeMode);
      refused = guardRefuses();
      exchangeMode(previous);
    };
    if (row.sameThread)
      probe();
    else
      std::thread(probe).join();
    EXPECT_EQ(refused, row.refused);
    cudaGraph_t graph = nullptr;
    // A refused probe invalidates the capture, so the end must report that; otherwise the capture
    // ends normally.
    EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph),
              row.refused ? cudaErrorStreamCaptureInvalidated : cudaSuccess);
    if (graph) cudaGraphDestroy(graph);
    cudaGetLastError();
  }
}

// The thread that begins a thread-local capture, in its default mode, may
// not allocate or synchronize the device; the refusal invalidates the
// capture, whose end then hands out no graph.
TEST_F(StreamCapture, ThreadLocalCaptureGuardsItsOwnThread) {
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeThreadLocal), cudaSuccess);
  void* memory = nullptr;
  EXPECT_EQ(cudaMalloc(&memory, 16), cudaErrorStreamCaptureUnsupported);
  // The refused allocation leaves the output pointer null.
  EXPECT_EQ(memory, nullptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorStreamCaptureUnsupported);
  EXPECT_EQ(status(streams[0]), cudaStreamCaptureStatusInvalidated);
  // Seeded with a non-null value so the check below proves the failed end overwrote it with null.
  auto graph = reinterpret_cast<cudaGraph_t>(std::uintptr_t{0x40});
  EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(graph, nullptr);
  // Once the invalidated capture has ended, this thread's guard is lifted and device sync goes
  // through again.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cudaGetLastError();
}

// A failed end writes a null graph over whatever the output held.
TEST_F(StreamCapture, UnjoinedEndHandsOutNoGraph) {
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeGlobal), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(events[0], streams[0]), cudaSuccess);
  ASSERT_EQ(cudaStreamWaitEvent(streams[1], events[0], 0), cudaSuccess);
  host(streams[1], 1);
  auto graph = reinterpret_cast<cudaGraph_t>(std::uintptr_t{0x40});
  EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaErrorStreamCaptureUnjoined);
  EXPECT_EQ(graph, nullptr);
  cudaGetLastError();
}

// A synchronous copy cannot be recorded as a node: on a capturing legacy
// stream it is refused, copies nothing and invalidates the capture.
TEST_F(StreamCapture, SynchronousCopyOnTheCapturingLegacyStream) {
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  // Filled before capture starts, so the device buffer holds the fill byte that the last check
  // reads back.
  ASSERT_EQ(cudaMemset(device, 0x5A, 64), cudaSuccess);
  unsigned char out[64] = {};
  ASSERT_EQ(cudaStreamBeginCapture(cudaStreamLegacy, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(out, device, sizeof out, cudaMemcpyDeviceToHost), cudaErrorStreamCaptureUnsupported);
  EXPECT_EQ(status(cudaStreamLegacy), cudaStreamCaptureStatusInvalidated);
  cudaGraph_t graph = nullptr;
  EXPECT_EQ(cudaStreamEndCapture(cudaStreamLegacy, &graph), cudaErrorStreamCaptureInvalidated);
  EXPECT_EQ(graph, nullptr);
  // The refused copy wrote nothing into `out`.
  EXPECT_EQ(out[0], 0);
  // Outside capture the same copy delivers its bytes.
  EXPECT_EQ(cudaMemcpy(out, device, sizeof out, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(out[63], 0x5A);
  cudaFree(device);
  cudaGetLastError();
}

// A thread-local capture ended on another thread gives its count back to
// the thread that began it, and the ending thread's count stays at zero.
TEST_F(StreamCapture, ThreadLocalCaptureEndedElsewhere) {
  // Both threads switch to thread-local mode so the probe is decided by each thread's own count of
  // thread-local captures.
  cudaStreamCaptureMode previous = exchangeMode(cudaStreamCaptureModeThreadLocal);
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeThreadLocal), cudaSuccess);
  bool refusedThere = true;
  std::thread([&] {
    cudaStreamCaptureMode mode = exchangeMode(cudaStreamCaptureModeThreadLocal);
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
    cudaGraphDestroy(graph);
    // Probed on the ending thread after the end; it must not be refused there.
    refusedThere = guardRefuses();
    exchangeMode(mode);
  }).join();
  EXPECT_FALSE(refusedThere);
  // Back on the beginning thread, the end on the other thread must have released this thread's
  // count too.
  EXPECT_FALSE(guardRefuses());
  exchangeMode(previous);
}

TEST_F(StreamCapture, IdsAreFreshPerCaptureAndSharedByItsStreams) {
  // Reads the capture id through cudaStreamGetCaptureInfo; the status output is required but
  // ignored here.
  auto id = [&](cudaStream_t stream) {
    cudaStreamCaptureStatus state = cudaStreamCaptureStatusNone;
    unsigned long long value = 0;
    EXPECT_EQ(cudaStreamGetCaptureInfo(stream, &state, &value), cudaSuccess);
    return value;
  };
  std::vector<unsigned long long> seen;
  for (int capture = 0; capture < 2; ++capture) {
    ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeRelaxed), cudaSuccess);
    unsigned long long first = id(streams[0]);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(id(streams[0]), first) << "asked twice in one capture";
    link(streams[0], streams[1], events[0]);
    EXPECT_EQ(id(streams[1]), first) << "a joined stream is in the same capture";
    // Rejoining streams[1] into streams[0] lets the end succeed rather than fail as unjoined.
    link(streams[1], streams[0], events[1]);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), first), 0) << "capture " << capture << " reused an id";
    seen.push_back(first);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
    cudaGraphDestroy(graph);
  }
  // An idle stream reports status 0 and leaves the other outputs alone.
  cudaStreamCaptureStatus state = cudaStreamCaptureStatusActive;
  // 77 is a sentinel: an idle stream must leave the id output untouched.
  unsigned long long untouched = 77;
  ASSERT_EQ(cudaStreamGetCaptureInfo(streams[0], &state, &untouched), cudaSuccess);
  EXPECT_EQ(state, cudaStreamCaptureStatusNone);
  EXPECT_EQ(untouched, 77u);
}

TEST_F(StreamCapture, DependencyUpdatesAndInfo) {
  cudaStream_t s = streams[0];
  ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeRelaxed), cudaSuccess);
  host(s, 1);
  host(s, 2);
  cudaGraph_t graph = nullptr;
  const cudaGraphNode_t* dependencies = nullptr;
  const cudaGraphEdgeData* edges = nullptr;
  size_t count = 0;
  cudaStreamCaptureStatus state{};
  // After two chained host nodes, the capture's open dependency set is only the second one;
  // `graph` receives the graph under construction.
  ASSERT_EQ(cudaStreamGetCaptureInfo_v3(s, &state, nullptr, &graph, &dependencies, &edges, &count), cudaSuccess);
  ASSERT_EQ(count, 1u);
  std::vector<Node*> nodes = nodesOf(graph);
  EXPECT_EQ(reinterpret_cast<Node*>(dependencies[0]), nodes[1]);
  // Add the first node back without edge data: both report edge data 0.
  cudaGraphNode_t first = nodes[0]->handle();
  // Adding the first node back widens the set to {second, first}, so count becomes 2.
  ASSERT_EQ(cudaStreamUpdateCaptureDependencies(s, &first, 1, cudaStreamAddCaptureDependencies), cudaSuccess);
  ASSERT_EQ(cudaStreamGetCaptureInfo_v3(s, &state, nullptr, nullptr, &dependencies, &edges, &count), cudaSuccess);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(edges, nullptr);
  // Reads the second entry of the edge data as one 64-bit word, so every field of the added edge
  // must be zero.
  EXPECT_EQ(reinterpret_cast<const std::uint64_t*>(edges)[1], 0u);
  host(s, 3);
  // The third host node depends on both nodes of the widened set.
  EXPECT_EQ(nodesOf(graph)[2]->getDependencies().size(), 2u);
  ASSERT_EQ(cudaStreamEndCapture(s, &graph), cudaSuccess);
  cudaGraphDestroy(graph);
}

// Once a capture ends, its events forget it: a later wait outside capture
// is an ordinary wait and joins nothing.
TEST_F(StreamCapture, EndedCaptureLeavesNoEventBehind) {
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeRelaxed), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(events[0], streams[0]), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
  ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
  // The record belonged to a capture that has ended, so this wait outside capture is ordinary and
  // does not pull streams[1] into any capture.
  ASSERT_EQ(cudaStreamWaitEvent(streams[1], events[0], 0), cudaSuccess);
  EXPECT_EQ(status(streams[1]), cudaStreamCaptureStatusNone);
  host(streams[1], 5);
  ASSERT_EQ(cudaStreamSynchronize(streams[1]), cudaSuccess);
  EXPECT_EQ(log.snapshot(), std::vector<int>{5});
}

// Destroying a stream that joined a capture detaches it; the capture ends
// normally. Destroying the primary deletes the capture and frees the others.
TEST_F(StreamCapture, DestroyedStreamsLeaveTheirCapture) {
  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeGlobal), cudaSuccess);
  link(streams[0], streams[1], events[0]);
  host(streams[1], 1);
  // Destroying the joined branch mid-capture detaches it; its host node does not block the end as
  // an unjoined branch.
  ASSERT_EQ(cudaStreamDestroy(streams[1]), cudaSuccess);
  // Recreated so later steps and TearDown have a valid stream in this slot.
  ASSERT_EQ(cudaStreamCreateWithFlags(&streams[1], cudaStreamNonBlocking), cudaSuccess);
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture(streams[0], &graph), cudaSuccess);
  cudaGraphDestroy(graph);

  ASSERT_EQ(cudaStreamBeginCapture(streams[0], cudaStreamCaptureModeGlobal), cudaSuccess);
  link(streams[0], streams[1], events[0]);
  // Destroying the capture's origin stream ends the whole capture and frees streams[1] as well.
  ASSERT_EQ(cudaStreamDestroy(streams[0]), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&streams[0], cudaStreamNonBlocking), cudaSuccess);
  EXPECT_EQ(status(streams[1]), cudaStreamCaptureStatusNone);
  // With the global capture gone, this thread's guard is lifted.
  EXPECT_FALSE(guardRefuses());
}

TEST_F(StreamCapture, PerThreadFormsUseTheThreadsDefaultStream) {
  // With a null stream, the per-thread form begins capture on this thread's per-thread stream and
  // not on the legacy stream.
  ASSERT_EQ(cudaStreamBeginCapture_v2_ptsz(nullptr, cudaStreamCaptureModeRelaxed), cudaSuccess);
  EXPECT_EQ(status(cudaStreamPerThread), cudaStreamCaptureStatusActive);
  EXPECT_EQ(status(nullptr), cudaStreamCaptureStatusNone) << "the legacy stream is another stream";
  cudaGraph_t graph = nullptr;
  ASSERT_EQ(cudaStreamEndCapture_ptsz(nullptr, &graph), cudaSuccess);
  EXPECT_NE(graph, nullptr);
  cudaGraphDestroy(graph);
}

} // namespace

// The DOT printer, compared with exact texts.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "graph/dot_printer.h"
#include "graph_test_support.h"
#include "scratch_folder.h"

namespace quorvane::Template {
namespace {

// Expected texts format addresses through a stream's `void*` output, so they spell a pointer the
// way the standard library does and are not tied to one hard-coded spelling.
std::string pointer(const void* value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Each graph opens its own cluster, and the id appears twice: in the cluster name and in the
// label. A graph with id 7 gives "subgraph cluster_7 {\nlabel=\"graph_7\"
// graph[style=\"dashed\"];\n".
std::string header(const Graph& graph) {
  std::string id = std::to_string(graph.getId());
  return "subgraph cluster_" + id + " {\nlabel=\"graph_" + id + "\" graph[style=\"dashed\"];\n";
}

// Builds the quoted node name from the graph id and the node's local id. Graph 3, node 1 gives
// "\"graph_3_node_1\"".
std::string name(const Graph& graph, std::uint32_t localId) {
  return "\"graph_" + std::to_string(graph.getId()) + "_node_" + std::to_string(localId) + "\"";
}

// Does nothing; it only gives the host node a non-null `fn` to print.
void hostFunction(void*) {}

TEST(DotPrinter, EmptyGraph) {
  Graph graph;
  // With no nodes, the text is the digraph wrapper around one empty cluster, closed by two braces:
  // the cluster's and then the digraph's.
  EXPECT_EQ(composeGraphDot(graph, 0), "digraph dot {\n" + header(graph) + "}\n}\n");
}

TEST(DotPrinter, PlainAndRecordForms) {
  Graph graph;
  Node* a = test::addEmpty(graph);
  auto* host = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  int data = 0;
  host->fn = hostFunction;
  host->userData = &data;
  // The host node depends on `a`, so the only edge runs from local id 0 (`a`) to local id 1 (the
  // host).
  Node::addDependency(*host, *a);
  const std::string edge = name(graph, 0) + " -> " + name(graph, 1) + ";\n";

  // Flag value 0 gives square nodes labelled with local id and type name. The two checks below
  // show that 0x20 or 0x400 turns every node into a record with an ID and topoId row. 0x20 adds
  // the host's fn and userData, with fn printed as 1; 0x400 adds each node handle.
  EXPECT_EQ(composeGraphDot(graph, 0),
            "digraph dot {\n" + header(graph) + name(graph, 0) +
                "[style=\"solid\" shape=\"square\" label=\"0\nEMPTY\n\"];\n\n" + name(graph, 1) +
                "[style=\"solid\" shape=\"square\" label=\"1\nHOST\n\"];\n\n" + edge + "}\n}\n");

  // Host details only; the host row forms one balanced group like a fill's.
  EXPECT_EQ(composeGraphDot(graph, 0x20),
            "digraph dot {\n" + header(graph) + name(graph, 0) +
                "[style=\"solid\" shape=\"record\" label=\"{EMPTY\n| {ID | 0 (topoId: 0)}\n}\n\"];\n\n" +
                name(graph, 1) + "[style=\"solid\" shape=\"record\" label=\"{HOST\n| {ID | 1 (topoId: 1)}\n" +
                "| {{ fn | userData } | {1|" + pointer(&data) + "}}\n}\n\"];\n\n" + edge + "}\n}\n");

  // Handles alone: the handle rows, no host details.
  EXPECT_EQ(composeGraphDot(graph, 0x400),
            "digraph dot {\n" + header(graph) + name(graph, 0) +
                "[style=\"solid\" shape=\"record\" label=\"{EMPTY\n| {ID | 0 (topoId: 0)}\n| {node handle | " +
                pointer(a) + "}\n}\n\"];\n\n" + name(graph, 1) +
                "[style=\"solid\" shape=\"record\" label=\"{HOST\n| {ID | 1 (topoId: 1)}\n| {node handle | " +
                pointer(host) + "}\n}\n\"];\n\n" + edge + "}\n}\n");
}

TEST(DotPrinter, EveryLabelIsBalancedWithAllDetails) {
  Graph graph;
  auto* host = graph.adopt(std::make_unique<HostFunctionNode>(&graph));
  host->fn = hostFunction;
  auto* fill = graph.adopt(std::make_unique<FillNode>(&graph));
  fill->dst = 0x1000;
  graph.adopt(std::make_unique<EventWaitNode>(&graph, nullptr));
  // Flag 1 brings out the fill and event-wait detail rows found below. Every brace in the whole
  // text is counted, including the digraph's and the cluster's. The depth may never drop below
  // zero and must end at zero, so each record group is closed.
  std::string text = composeGraphDot(graph, 1);
  int depth = 0;
  for (char c : text) {
    if (c == '{') ++depth;
    if (c == '}') --depth;
    ASSERT_GE(depth, 0) << text;
  }
  EXPECT_EQ(depth, 0) << text;
  // Only `dst` was set; the other fill fields print as their zero defaults.
  EXPECT_NE(text.find("| {{ dptr | pitch | value | elementSize | width | height } | {0x1000|0|0|0|0|0}}\n"),
            std::string::npos);
  EXPECT_NE(text.find("| {event | 0}\n"), std::string::npos);
}

TEST(DotPrinter, MemoryNodesShowTheirAddressWithAnyFlags) {
  Graph graph;
  auto* allocation = graph.adopt(std::make_unique<MemAllocNode>(&graph));
  // The allocation keeps its address as a pointer and the free node keeps it as an integer, yet
  // both print the same hex text.
  allocation->params.dptr = reinterpret_cast<void*>(0x200000000000);
  auto* release = graph.adopt(std::make_unique<MemFreeNode>(&graph));
  release->dptr = 0x200000000000;
  // Flag 2 asks for none of the host or handle details, yet each memory node still gets its ptr
  // row.
  std::string text = composeGraphDot(graph, 2);
  EXPECT_NE(text.find("{MALLOC\n| {ID | 0 (topoId: 0)}\n| {ptr | 0x200000000000}\n}\n"), std::string::npos);
  EXPECT_NE(text.find("{FREE\n| {ID | 1 (topoId: 1)}\n| {ptr | 0x200000000000}\n}\n"), std::string::npos);
  // With flags 0 the square form has no ptr row at all.
  EXPECT_EQ(composeGraphDot(graph, 0).find("ptr |"), std::string::npos);
}

TEST(DotPrinter, ChildGraphsPrintOnceAfterTheirParent) {
  Graph graph;
  auto child = std::make_unique<Graph>();
  test::addEmpty(*child);
  const Graph* childGraph = child.get();
  // The parent takes ownership of the child, so `childGraph` is kept only to read its id.
  test::addSubgraph(graph, std::move(child));
  std::string text = composeGraphDot(graph, 0);
  std::string childId = std::to_string(childGraph->getId());
  // The parent's cluster is closed before the child's cluster opens, the child appears once, and a
  // single brace closes the digraph.
  EXPECT_EQ(text, "digraph dot {\n" + header(graph) + name(graph, 0) +
                      "[style=\"solid\" shape=\"square\" label=\"0\nSUBGRAPH: " + childId + "\n\"];\n\n}\n" +
                      header(*childGraph) + name(*childGraph, 0) +
                      "[style=\"solid\" shape=\"square\" label=\"0\nEMPTY\n\"];\n\n}\n}\n");
}

TEST(DotPrinter, ACycleWithoutSinkPrintsInLocalIdOrder) {
  Graph graph;
  // The edges 0 -> 1 and 1 -> 0 leave the graph with no node free of dependencies. The checks show
  // topoIds are then given in local-id order.
  test::buildGraph(graph, 2, {{0, 1}, {1, 0}});
  std::string text = composeGraphDot(graph, 2);
  std::size_t first = text.find("(topoId: 0)"), second = text.find("(topoId: 1)");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(text.find("ID | 0 (topoId: 0)"), text.find("ID | 1 (topoId: 1)"));
}

TEST(DotPrinter, WritingChecksArgumentsAndPath) {
  using Error = veldo::ErrorCodeException<cudaError>;
  Graph graph;
  // Turns a thrown ErrorCodeException into its code and message; a write that throws nothing gives
  // cudaSuccess and empty text.
  auto messageOf = [&](const Graph* g, const char* path) -> std::pair<cudaError, std::string> {
    try {
      writeGraphDot(g, path, 0);
    } catch (const Error& error) {
      return {error.code, error.message()};
    }
    return {cudaSuccess, ""};
  };
  EXPECT_EQ(messageOf(&graph, nullptr).second, "`path` is null");
  EXPECT_EQ(messageOf(nullptr, "/tmp/x.dot").second, "`graph` is null");
  const quorvane::test::ScratchFolder scratch;
  // The path lies inside a folder that does not exist, so opening it fails with an
  // operating-system error rather than an argument error.
  const std::string missingPath = scratch.missing("graph.dot");
  auto missing = messageOf(&graph, missingPath.c_str());
  EXPECT_EQ(missing.first, cudaErrorOperatingSystem);
  EXPECT_EQ(missing.second, "failed to open path: " + missingPath);

  const std::string path = (scratch.path() / "graph.dot").string();
  { std::ofstream(path) << "old contents that are longer than the new text ............................"; }
  writeGraphDot(&graph, path.c_str(), 0);
  std::ifstream in(path);
  std::stringstream read;
  read << in.rdbuf();
  // The file holds exactly what composeGraphDot returns for the same flags.
  EXPECT_EQ(read.str(), composeGraphDot(graph, 0));
}

} // namespace
} // namespace quorvane::Template

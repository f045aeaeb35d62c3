// The graph as a Graphviz DOT text, for debugging.
#pragma once

#include <cstdint>
#include <string>

#include <quorvane/export.h>

#include "graph/template_graph.h"

namespace quorvane::Template {

/// `graph` and every child graph it reaches, each once as a dashed cluster,
/// parents first. Flag bit 0 turns every detail on.
QUORVANE_EXPORT std::string composeGraphDot(const Graph& graph, std::uint32_t flags);

/// Writes `composeGraphDot` to `path` in one piece: code 1 for a null path
/// or graph, 304 when the file cannot be opened. The file is emptied before
/// composing, so a failed composition leaves it empty.
QUORVANE_EXPORT void writeGraphDot(const Graph* graph, const char* path, std::uint32_t flags);

} // namespace quorvane::Template

#pragma once
// The knowledge graph: ideas (nodes), what rests on what (edges), and the sessions that
// taught each idea.
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace vardel {

// A node as the interface sends it. Only id, label and statement are stored; the others are
// read so that a malformed record is refused.
struct NodeInput {
  std::string id;
  std::string label;
  std::string statement;
  std::optional<std::string> session_id;
  int64_t created_at = 0;
};

struct EdgeInput {
  std::string src;  // the premise
  std::string dst;  // the idea that rests on it
};

Result<NodeInput> decode_node(const json& v);
Result<EdgeInput> decode_edge(const json& v);

}  // namespace vardel

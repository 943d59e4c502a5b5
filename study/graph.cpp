// The knowledge graph: ideas (nodes), what rests on what (edges), and the sessions that
// taught each idea.
#include <vector>

#include "core/app_state.h"
#include "core/services.h"
#include "core/storage/graph.h"
#include "core/storage/messages.h"
#include "study/commands.h"
#include "study/reviews.h"

namespace vardel {

namespace {

// A node as the interface sends it. Only id, label and statement are stored; the session and
// creation time are read so that a malformed record is refused.
Result<store::Node> decode_node(const json& v) {
  auto r =
      TRY(RecordReader::open(v, "Node", {"id", "label", "statement", "session_id", "created_at"}));
  store::Node n;
  n.id = TRY(r.text("id"));
  n.label = TRY(r.text("label"));
  n.statement = TRY(r.text("statement"));
  n.session_id = TRY(r.opt_text("session_id"));
  // Absent counts as 0; present must be an integer (null included in "not an integer").
  if (const json* created = r.find("created_at")) n.created_at = TRY(read_i64(*created));
  return n;
}

Result<store::Edge> decode_edge(const json& v) {
  auto r = TRY(RecordReader::open(v, "Edge", {"src", "dst"}));
  store::Edge e;
  e.src = TRY(r.text("src"));
  e.dst = TRY(r.text("dst"));
  return e;
}

}  // namespace

Result<json> graph_upsert(AppState& state, Args& args) {
  std::optional<std::string> session_id = TRY(args.opt_text("sessionId"));
  auto nodes = TRY(
      args.record("nodes", [](const json& v) { return read_list<store::Node>(v, decode_node); }));
  auto edges = TRY(
      args.record("edges", [](const json& v) { return read_list<store::Edge>(v, decode_edge); }));

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  return in_transaction(*db, [&]() -> Result<json> {
    for (store::Node& node : nodes) {
      // A new idea belongs to the session teaching it now.
      node.session_id = session_id;
      node.created_at = now;
      TRY(store::upsert_node(*db, node));
      if (session_id) TRY(store::link_node_to_session(*db, node.id, *session_id));
      TRY(store::insert_initial_review(*db, node.id, now));
    }
    for (const store::Edge& edge : edges) {
      if (edge.src == edge.dst) continue;
      TRY(store::insert_edge(*db, edge));
    }
    return json(nullptr);
  });
}

Result<ordered_json> graph_get(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  ordered_json out = ordered_json::object();
  out["nodes"] = records_json(TRY(store::all_nodes(*db)));
  out["edges"] = records_json(TRY(store::all_edges(*db)));
  return out;
}

Result<ordered_json> node_detail(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();

  auto sessions = TRY(store::sessions_teaching(*db, id));
  auto origin = TRY(store::first_teaching_message(*db, id));
  auto card = TRY(card_for_node(*db, id, now));

  ordered_json out = ordered_json::object();
  out["card"] = std::move(card);
  out["sessions"] = records_json(std::move(sessions));
  out["origin"] = std::move(origin);
  return out;
}

}  // namespace vardel

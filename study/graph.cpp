#include "study/graph.h"

#include <vector>

#include "core/app_state.h"
#include "core/schema.h"
#include "platform/os/clock.h"
#include "study/commands.h"
#include "study/reviews.h"

namespace vardel {

Result<NodeInput> decode_node(const json& v) {
  auto r =
      TRY(RecordReader::open(v, "Node", {"id", "label", "statement", "session_id", "created_at"}));
  NodeInput n;
  n.id = TRY(r.text("id"));
  n.label = TRY(r.text("label"));
  n.statement = TRY(r.text("statement"));
  n.session_id = TRY(r.opt_text("session_id"));
  // Absent counts as 0; present must be an integer (null included in "not an integer").
  if (const json* created = r.find("created_at")) n.created_at = TRY(read_i64(*created));
  return n;
}

Result<EdgeInput> decode_edge(const json& v) {
  auto r = TRY(RecordReader::open(v, "Edge", {"src", "dst"}));
  EdgeInput e;
  e.src = TRY(r.text("src"));
  e.dst = TRY(r.text("dst"));
  return e;
}

Result<json> graph_upsert(AppState& state, Args& args) {
  std::optional<std::string> session_id = TRY(args.opt_text("sessionId"));
  auto nodes =
      TRY(args.record("nodes", [](const json& v) { return read_list<NodeInput>(v, decode_node); }));
  auto edges =
      TRY(args.record("edges", [](const json& v) { return read_list<EdgeInput>(v, decode_edge); }));

  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();
  return in_transaction(*db, [&]() -> Result<json> {
    for (const auto& node : nodes) {
      TRY(db->run(
          "INSERT INTO nodes(id, label, statement, session_id, created_at) VALUES (?1, ?2, ?3, "
          "?4, ?5)\nON CONFLICT(id) DO UPDATE SET label = excluded.label, statement = "
          "excluded.statement",
          node.id, node.label, node.statement, session_id, now));
      if (session_id)
        TRY(db->run("INSERT OR IGNORE INTO node_sessions(node_id, session_id) VALUES (?1, ?2)",
                    node.id, *session_id));
      auto has_review = TRY(db->cached("SELECT 1 FROM reviews WHERE node_id = ?1"));
      TRY(has_review.bind_all(node.id));
      if (!TRY(has_review.step())) TRY(insert_initial_review(*db, node.id, now));
    }
    for (const auto& edge : edges) {
      if (edge.src == edge.dst) continue;
      TRY(db->run("INSERT OR IGNORE INTO edges(src, dst) VALUES (?1, ?2)", edge.src, edge.dst));
    }
    return json(nullptr);
  });
}

Result<ordered_json> graph_get(AppState& state, Args&) {
  auto db = TRY(lock_db(state));
  ordered_json nodes = ordered_json::array();
  {
    auto q = TRY(db->cached("SELECT id, label, statement, session_id, created_at FROM nodes"));
    while (TRY(q.step())) nodes.push_back(TRY(read_node(q, 0)));
  }
  ordered_json edges = ordered_json::array();
  {
    auto q = TRY(db->cached("SELECT src, dst FROM edges"));
    while (TRY(q.step())) {
      ordered_json edge = ordered_json::object();
      edge["src"] = TRY(q.text(0));
      edge["dst"] = TRY(q.text(1));
      edges.push_back(std::move(edge));
    }
  }
  ordered_json out = ordered_json::object();
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  return out;
}

Result<ordered_json> node_detail(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  auto db = TRY(lock_db(state));
  int64_t now = state.services.clock->now_ms();

  ordered_json sessions = ordered_json::array();
  {
    auto q = TRY(db->cached(
        "SELECT s.id, s.title, s.goal FROM node_sessions ns JOIN sessions s ON s.id = "
        "ns.session_id\nWHERE ns.node_id = ?1 AND s.deleted_at IS NULL ORDER BY s.updated_at "
        "DESC"));
    TRY(q.bind_all(id));
    while (TRY(q.step())) {
      ordered_json s = ordered_json::object();
      s["id"] = TRY(q.text(0));
      s["title"] = TRY(q.text(1));
      s["goal"] = TRY(q.text(2));
      sessions.push_back(std::move(s));
    }
  }

  ordered_json origin = nullptr;
  {
    // A plain substring test on the body's JSON text: an id inside a longer id matches too.
    auto q = TRY(db->cached(
        "SELECT m.session_id, m.id FROM messages m JOIN node_sessions ns ON ns.session_id = "
        "m.session_id\nJOIN sessions s ON s.id = m.session_id\nWHERE ns.node_id = ?1 AND "
        "s.deleted_at IS NULL AND m.role = 'assistant'\nAND instr(m.body, 'zq-learned') > 0 AND "
        "instr(m.body, ?1) > 0\nORDER BY m.created_at LIMIT 1"));
    TRY(q.bind_all(id));
    if (TRY(q.step())) origin = ordered_json::array({TRY(q.text(0)), TRY(q.text(1))});
  }

  auto card = TRY(card_for_node(*db, id, now));

  ordered_json out = ordered_json::object();
  out["card"] = card ? std::move(*card) : ordered_json(nullptr);
  out["sessions"] = std::move(sessions);
  out["origin"] = std::move(origin);
  return out;
}

}  // namespace vardel

#pragma once
// The study records' commands: sessions, messages, search, graph, reviews, activity, documents.
// Commands answering fixed records (sessions, messages, nodes, cards, documents, passages, search
// hits, statistics) answer ordered_json so the members keep their declared order; free-form
// values inside them (bodies, plans, outlines) keep their keys sorted.
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

Result<ordered_json> sessions_list(AppState& state, Args& args);
Result<ordered_json> session_create(AppState& state, Args& args);
Result<ordered_json> session_get(AppState& state, Args& args);
Result<json> session_update(AppState& state, Args& args);
Result<json> session_delete(AppState& state, Args& args);
Result<json> session_trash(AppState& state, Args& args);
Result<json> session_restore(AppState& state, Args& args);
Result<json> session_set_subject(AppState& state, Args& args);
Result<ordered_json> message_add(AppState& state, Args& args);
Result<json> message_update(AppState& state, Args& args);
Result<ordered_json> search(AppState& state, Args& args);
Result<json> export_save(AppState& state, Args& args);
Result<ordered_json> graph_get(AppState& state, Args& args);
Result<json> graph_upsert(AppState& state, Args& args);
Result<ordered_json> node_detail(AppState& state, Args& args);
Result<json> review_grade(AppState& state, Args& args);
Result<json> graph_recall(AppState& state, Args& args);
Result<ordered_json> review_card(AppState& state, Args& args);
Result<ordered_json> reviews_due(AppState& state, Args& args);
Result<ordered_json> review_stats(AppState& state, Args& args);
Result<ordered_json> activity(AppState& state, Args& args);
Result<ordered_json> doc_create(AppState& state, Args& args);
Result<ordered_json> docs_list(AppState& state, Args& args);
Result<ordered_json> doc_get(AppState& state, Args& args);
Result<json> doc_rename(AppState& state, Args& args);
Result<json> doc_delete(AppState& state, Args& args);
Result<ordered_json> doc_pages(AppState& state, Args& args);
Result<Bytes> doc_file(AppState& state, Args& args);
Result<json> doc_file_put(AppState& state, Args& args);
Result<ordered_json> doc_search(AppState& state, Args& args);

}  // namespace vardel

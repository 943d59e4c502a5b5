#pragma once
// The study records' commands: sessions, messages, search, graph, reviews, activity, documents.
#include "core/app_state.h"
#include "core/call.h"

namespace vardel {

Result<json> sessions_list(AppState& state, Args& args);
Result<json> session_create(AppState& state, Args& args);
Result<json> session_get(AppState& state, Args& args);
Result<json> session_update(AppState& state, Args& args);
Result<json> session_delete(AppState& state, Args& args);
Result<json> session_trash(AppState& state, Args& args);
Result<json> session_restore(AppState& state, Args& args);
Result<json> session_set_subject(AppState& state, Args& args);
Result<json> message_add(AppState& state, Args& args);
Result<json> message_update(AppState& state, Args& args);
Result<json> search(AppState& state, Args& args);
Result<json> export_save(AppState& state, Args& args);
Result<json> graph_get(AppState& state, Args& args);
Result<json> graph_upsert(AppState& state, Args& args);
Result<json> node_detail(AppState& state, Args& args);
Result<json> review_grade(AppState& state, Args& args);
Result<json> graph_recall(AppState& state, Args& args);
Result<json> review_card(AppState& state, Args& args);
Result<json> reviews_due(AppState& state, Args& args);
Result<json> review_stats(AppState& state, Args& args);
Result<json> activity(AppState& state, Args& args);
Result<json> doc_create(AppState& state, Args& args);
Result<json> docs_list(AppState& state, Args& args);
Result<json> doc_get(AppState& state, Args& args);
Result<json> doc_rename(AppState& state, Args& args);
Result<json> doc_delete(AppState& state, Args& args);
Result<json> doc_pages(AppState& state, Args& args);
Result<Bytes> doc_file(AppState& state, Args& args);
Result<json> doc_file_put(AppState& state, Args& args);
Result<json> doc_search(AppState& state, Args& args);

}  // namespace vardel

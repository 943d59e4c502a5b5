/*
 * Answers thirty study commands with one fixed error, so that code calling them still links. The
 * arguments are unnamed and unread: a malformed request gets the same answer as a good one, and no
 * lock is taken or state changed. The set equals that of pending_sessions.cpp, pending_graph.cpp
 * and pending_docs.cpp together. A program may hold one definition of each function, so it links
 * either this file or those three, and a command that gains a real body must lose its line here.
 */
#include "study/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

// Sessions, messages, the quick search and the export come first, the same twelve as in
// pending_sessions.cpp.
Result<json> sessions_list(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_create(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_update(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_delete(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_trash(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_restore(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_set_subject(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> message_add(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> message_update(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> search(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> export_save(AppState&, Args&) { return Error{"not available in this build"}; }
// From here to activity are the graph and review commands, the nine of pending_graph.cpp.
Result<json> graph_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> graph_upsert(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> node_detail(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> review_grade(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> graph_recall(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> review_card(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> reviews_due(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> review_stats(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> activity(AppState&, Args&) { return Error{"not available in this build"}; }
// The document commands close the list, matching pending_docs.cpp.
Result<json> doc_create(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> docs_list(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_rename(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_delete(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_pages(AppState&, Args&) { return Error{"not available in this build"}; }
// This one answers with Bytes instead of json; the plain Error converts to either result type, so
// the body stays the same.
Result<Bytes> doc_file(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_file_put(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_search(AppState&, Args&) { return Error{"not available in this build"}; }

}  // namespace vardel

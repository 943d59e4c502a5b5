/*
 * Refuses the nine graph and review commands with a fixed error, leaving arguments and stored
 * state untouched. Each line must go once its command has a real definition in the same program,
 * or the two would clash at link time.
 */
#include "study/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

Result<json> graph_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> graph_upsert(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> node_detail(AppState&, Args&) { return Error{"not available in this build"}; }
// A rating outside 1 to 4 gets this same error, since nothing is checked.
Result<json> review_grade(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> graph_recall(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> review_card(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> reviews_due(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> review_stats(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> activity(AppState&, Args&) { return Error{"not available in this build"}; }

}  // namespace vardel

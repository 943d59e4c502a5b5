/*
 * Refuses twelve commands for sessions, messages, search and export with a fixed error. Nothing is
 * decoded, locked or stored, so a caller can repeat a request without effect. A command moves out
 * of this list when its real definition joins the program, because the linker accepts one
 * definition of each function.
 */
#include "study/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

Result<json> sessions_list(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_create(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_update(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_delete(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_trash(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_restore(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> session_set_subject(AppState&, Args&) { return Error{"not available in this build"}; }
// No message is stored and no id is drawn; the caller receives just the error.
Result<json> message_add(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> message_update(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> search(AppState&, Args&) { return Error{"not available in this build"}; }
// No folder or file is created before the refusal.
Result<json> export_save(AppState&, Args&) { return Error{"not available in this build"}; }

}  // namespace vardel

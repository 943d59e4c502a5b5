/*
 * Refuses the nine document commands with a fixed error, without reading arguments or touching the
 * database or the documents folder. A command implemented elsewhere must leave this list, since
 * two definitions of one function cannot be linked together.
 */
#include "study/commands.h"

// Commands of this subsystem that this build does not carry yet.
namespace vardel {

Result<json> doc_create(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> docs_list(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_get(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_rename(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_delete(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_pages(AppState&, Args&) { return Error{"not available in this build"}; }
// The success type is Bytes, unlike its neighbours, though no bytes are ever produced here.
Result<Bytes> doc_file(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_file_put(AppState&, Args&) { return Error{"not available in this build"}; }
Result<json> doc_search(AppState&, Args&) { return Error{"not available in this build"}; }

}  // namespace vardel

#pragma once
// The shared HTTP client's options. Every transfer is a libcurl easy handle made with these
// options; the connection pool is shared through one share handle.
#include <memory>

#include "core/result.h"

namespace vardel {

struct HttpClient {
  long connect_timeout_s = 15;  // no overall limit on a request
};

// Initialises libcurl once for the process; call before any thread uses it.
Result<HttpClient> make_http_client();

}  // namespace vardel

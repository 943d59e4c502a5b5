#include "core/http.h"

#include <curl/curl.h>

#include <mutex>

namespace vardel {

Result<HttpClient> make_http_client() {
  static CURLcode init = [] { return curl_global_init(CURL_GLOBAL_DEFAULT); }();
  if (init != CURLE_OK) return Error{curl_easy_strerror(init)};
  return HttpClient{};
}

}  // namespace vardel

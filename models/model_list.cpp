// The ids of the models the server offers, for the settings screen.
#include <algorithm>

#include "models/commands.h"
#include "models/provider.h"

namespace vardel {

namespace {

std::vector<std::string> model_ids(const json& v) {
  std::vector<std::string> ids;
  if (!v.is_object()) return ids;
  auto data = v.find("data");
  if (data == v.end() || !data->is_array()) return ids;
  for (const auto& e : *data) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id != e.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

}  // namespace

Result<json> list_models(AppState& state, Args& args) {
  TRY(args.text("providerId"));  // accepted, not used: the list is always the server's
  Provider provider;
  {
    auto db = TRY(lock_db(state));
    provider = TRY(builtin_server_provider(*db, *state.services.secrets));
  }
  std::string base(trimmed_base(provider.base_url));
  HttpRequest req;
  if (provider.kind == "anthropic") {
    req = build_request("GET", base + "/v1/models?limit=100");
    add_api_key_header(req, provider.api_key);
    add_version_header(req);
  } else {
    req = build_request("GET", base + "/models");
    if (!provider.api_key.empty()) add_authorization_header(req, "Bearer " + provider.api_key);
  }

  std::string body;
  HttpHandlers handlers;
  // A refusal is answered by its status line alone; its body is not read.
  handlers.on_status = [](long status) { return status >= 200 && status <= 299; };
  handlers.on_body = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  HttpOutcome out = http_perform(state.client, req, handlers);
  if (out.end == HttpEnd::NoReply || out.end == HttpEnd::BodyError) return error(out.description);
  if (out.status < 200 || out.status > 299) return error(status_line(out.status));

  auto parsed = parse_json(body);
  if (!parsed) return errorf("error decoding response body: {}", parsed.error());
  json v = std::move(parsed).value();
  std::vector<std::string> ids = model_ids(v);
  std::stable_sort(ids.begin(), ids.end());
  return json(ids);
}

}  // namespace vardel

#include "core/kv.h"

#include "core/unicode.h"
#include "platform/os/secrets.h"

namespace vardel {

bool is_secret_key(std::string_view key) {
  return key == kAccountToken;
}

Result<std::optional<std::string>> kv_get_row(Db& db, std::string_view key) {
  auto s = TRY(db.cached("SELECT value FROM kv WHERE key = ?1"));
  TRY(s.bind(1, key));
  if (!TRY(s.step())) return std::optional<std::string>();
  return std::optional<std::string>(TRY(s.text(0)));
}

Result<void> kv_set_row(Db& db, std::string_view key, std::string_view value) {
  return db.run(
      "INSERT INTO kv(key, value) VALUES (?1, ?2)\n"
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, value);
}

Result<std::optional<std::string>> kv_get(Db& db, SecretStore& secrets, std::string_view key) {
  auto row = TRY(kv_get_row(db, key));
  if (!is_secret_key(key)) return row;
  auto entry = TRY(secrets.get(SecretKind::Kv, std::string(key)));
  if (entry && !entry->empty()) return entry;
  // An earlier version kept the value in the row itself.
  if (row && !row->empty()) return row;
  return std::optional<std::string>();
}

Result<void> kv_set(Db& db, SecretStore& secrets, std::string_view key, std::string_view value) {
  if (!is_secret_key(key)) return kv_set_row(db, key, value);
  if (value.empty())
    TRY(secrets.remove(SecretKind::Kv, std::string(key)));
  else
    TRY(secrets.set(SecretKind::Kv, std::string(key), std::string(value)));
  return kv_set_row(db, key, "");
}

namespace {

std::string string_member(const json& body, const char* name) {
  if (!body.is_object()) return {};
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// What a question block contributes: its prompt, then a blank and each string option.
void append_question(std::string& out, std::string_view content) {
  json q = parse_json_or_discarded(content);
  if (!q.is_object()) return;
  if (auto p = q.find("prompt"); p != q.end() && p->is_string()) out += p->get<std::string>();
  if (auto o = q.find("options"); o != q.end() && o->is_array()) {
    for (const auto& opt : *o) {
      out += ' ';
      if (opt.is_string()) out += opt.get<std::string>();
    }
  }
}

// The tutor's text without its fenced "zq-" blocks, keeping what question blocks ask.
std::string strip_tutor_blocks(std::string_view text) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    size_t open = rest.find("```zq-");
    if (open == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    out.append(rest.substr(0, open));
    std::string_view after = rest.substr(open + 3);
    size_t close = after.find("```");
    std::string_view block = close == std::string_view::npos ? after : after.substr(0, close);
    size_t nl = block.find('\n');
    std::string_view name = nl == std::string_view::npos ? block : block.substr(0, nl);
    std::string_view content = nl == std::string_view::npos ? "" : block.substr(nl + 1);
    if (name.size() >= 11 && name.substr(0, 11) == "zq-question") append_question(out, content);
    if (close == std::string_view::npos) return out;
    rest = after.substr(close + 3);
  }
}

}  // namespace

std::string message_index_text(std::string_view role, const json& body) {
  if (body.is_object()) {
    auto h = body.find("hidden");
    if (h != body.end() && h->is_boolean() && h->get<bool>()) return {};
  }
  std::string text;
  if (role == "user") {
    text = string_member(body, "text") + " " + string_member(body, "inkTranscript");
  } else {
    text = strip_tutor_blocks(string_member(body, "text"));
  }
  return std::string(trim_white_space(text));
}

Result<void> index_message_text(Db& db, std::string_view msg_id, std::string_view role,
                                const json& body) {
  TRY(db.run("DELETE FROM msg_fts WHERE msg_id = ?1", msg_id));
  std::string text = message_index_text(role, body);
  if (text.empty()) return ok();
  // A search reads every match a row holds, so one huge message would slow every search
  // that finds it: only its first part is indexed, cut between two characters.
  if (text.size() > kMaxIndexedMessageBytes) {
    size_t cut = kMaxIndexedMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return db.run("INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)", text, msg_id);
}

}  // namespace vardel

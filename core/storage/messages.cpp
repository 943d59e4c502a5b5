#include "core/storage/messages.h"

#include "core/fts.h"
#include "core/storage/rows.h"
#include "base/unicode.h"

namespace vardel::store {

namespace {

// A row of kSessionMessages or kAllMessages: id, session_id, role, body, created_at.
Result<Message> read_message(const Stmt& row) {
  Message m;
  m.id = TRY(row.text(0));
  m.session_id = TRY(row.text(1));
  m.role = TRY(row.text(2));
  m.body = stored_json(TRY(nullable_text(row, 3)));
  m.created_at = row.int64(4);
  return m;
}

}  // namespace

constexpr const char* kInsertMessage =
    "INSERT INTO messages(id, session_id, role, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";

Result<void> insert_message(Db& db, const Message& m, std::string_view body_text) {
  return db.run(kInsertMessage, m.id, m.session_id, m.role, body_text, m.created_at);
}

constexpr const char* kSessionMessages =
    "SELECT id, session_id, role, body, created_at FROM messages\n"
    "WHERE session_id = ?1 ORDER BY created_at ASC";

Result<std::vector<Message>> session_messages(Db& db, std::string_view session_id) {
  return read_rows(db, kSessionMessages, read_message, session_id);
}

constexpr const char* kSetMessageBody = "UPDATE messages SET body = ?2 WHERE id = ?1";
constexpr const char* kMessageRole = "SELECT role FROM messages WHERE id = ?1";

Result<std::optional<std::string>> set_message_body(Db& db, std::string_view id,
                                                    std::string_view body_text) {
  TRY(db.run(kSetMessageBody, id, body_text));
  return read_row(db, kMessageRole, first_text, id);
}

constexpr const char* kAllMessages = "SELECT id, session_id, role, body, created_at FROM messages";

Result<std::vector<Message>> all_messages(Db& db) {
  return read_rows(db, kAllMessages, read_message);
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

constexpr const char* kUnindexMessage = "DELETE FROM msg_fts WHERE msg_id = ?1";
constexpr const char* kIndexMessage = "INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)";

Result<void> index_message(Db& db, std::string_view msg_id, std::string_view role,
                           const json& body) {
  TRY(db.run(kUnindexMessage, msg_id));
  return index_new_message(db, msg_id, role, body);
}

Result<void> index_new_message(Db& db, std::string_view msg_id, std::string_view role,
                               const json& body) {
  std::string text = message_index_text(role, body);
  if (text.empty()) return ok();
  // A search reads every match a row holds, so one huge message would slow every search
  // that finds it: only its first part is indexed, cut between two characters.
  if (text.size() > kMaxIndexedMessageBytes) {
    size_t cut = kMaxIndexedMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return db.run(kIndexMessage, text, msg_id);
}

constexpr const char* kClearMessageIndex = "DELETE FROM msg_fts";

Result<void> clear_message_index(Db& db) {
  return db.run(kClearMessageIndex);
}

constexpr const char* kDropOrphanIndexRows =
    "DELETE FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages)";

Result<void> drop_orphan_message_index_rows(Db& db) {
  return db.run(kDropOrphanIndexRows);
}

// Ordered by FTS5's rank pinned to bm25 with no weights: the same score as bm25(msg_fts), but
// the index hands rows over already ranked, so the joins, the snippets and the reading stop
// once the list is full. Ordering by bm25(msg_fts) instead would join and cut a snippet for
// every matching row before sorting them. Equal scores come in the same order either way (the
// index's own, by rowid).
//
// The database's own snippet scores a window at every match against every other match: one
// huge message full of matches would hold the lock for minutes. Past a bound on matches the
// snippet starts at the first match instead.
const std::string kMatchingMessages = fmt::format(
    "SELECT m.id, m.session_id, s.title, m.role,\n"
    "    CASE WHEN hit_count(msg_fts) <= {} "
    "THEN snippet(msg_fts, 0, char(2), char(3), '…', 16)\n"
    "    ELSE first_hit_snippet(msg_fts, 0, char(2), char(3), '…', 16) END\n"
    "    FROM msg_fts JOIN messages m ON m.id = msg_fts.msg_id "
    "JOIN sessions s ON s.id = m.session_id\n"
    "    WHERE msg_fts MATCH ?1 AND rank MATCH 'bm25()' AND s.deleted_at IS NULL\n"
    "    ORDER BY rank LIMIT 6",
    kMaxScoredSnippetHits);

namespace {

Result<MessageHit> read_message_hit(const Stmt& row) {
  return MessageHit{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.text(3)),
                    TRY(row.text(4))};
}

}  // namespace

Result<std::vector<MessageHit>> matching_messages(Db& db, std::string_view query) {
  return read_rows(db, kMatchingMessages, read_message_hit, query);
}

// A plain substring test on the body's JSON text: an id inside a longer id matches too.
constexpr const char* kFirstTeachingMessage =
    "SELECT m.session_id, m.id FROM messages m JOIN node_sessions ns ON ns.session_id = "
    "m.session_id\nJOIN sessions s ON s.id = m.session_id\nWHERE ns.node_id = ?1 AND "
    "s.deleted_at IS NULL AND m.role = 'assistant'\nAND instr(m.body, 'zq-learned') > 0 AND "
    "instr(m.body, ?1) > 0\nORDER BY m.created_at LIMIT 1";

Result<std::optional<std::pair<std::string, std::string>>> first_teaching_message(
    Db& db, std::string_view node_id) {
  return read_row(db, kFirstTeachingMessage, text_pair, node_id);
}

}  // namespace vardel::store

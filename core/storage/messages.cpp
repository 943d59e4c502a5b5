#include "core/storage/messages.h"

#include "base/unicode.h"
#include "core/fts.h"
#include "core/storage/rows.h"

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

// msg_fts cannot look a row up by msg_id (the column is not indexed): msg_fts_keys holds, for
// each message the program indexed, the rowid of its row, or NULL when it has none.
constexpr const char* kIndexMessage = "INSERT INTO msg_fts(text, msg_id) VALUES (?1, ?2)";
constexpr const char* kKeyIndexRow =
    "INSERT OR REPLACE INTO msg_fts_keys(msg_id, row) VALUES (?1, last_insert_rowid())";
constexpr const char* kKeyNoIndexRow =
    "INSERT OR REPLACE INTO msg_fts_keys(msg_id, row) VALUES (?1, NULL)";
constexpr const char* kRekeyIndexRow =
    "UPDATE OR REPLACE msg_fts_keys SET row = last_insert_rowid() WHERE msg_id = ?1";
constexpr const char* kRekeyNoIndexRow = "UPDATE msg_fts_keys SET row = NULL WHERE msg_id = ?1";
constexpr const char* kIndexRowOf = "SELECT row FROM msg_fts_keys WHERE msg_id = ?1";
// The message id is checked too: a version of the program that did not know the keys may have
// replaced the row since, and its rowid may now be another message's.
constexpr const char* kIndexedText = "SELECT text FROM msg_fts WHERE rowid = ?1 AND msg_id = ?2";
constexpr const char* kDropIndexRow = "DELETE FROM msg_fts WHERE rowid = ?1";
// Reads the whole index: only for a message the keys do not know or know wrongly.
constexpr const char* kUnindexMessage = "DELETE FROM msg_fts WHERE msg_id = ?1";

namespace {

Result<std::optional<int64_t>> nullable_int(const Stmt& row) {
  if (row.is_null(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(row.int64(0));
}

Result<std::optional<std::string>> first_nullable_text(const Stmt& row) {
  return nullable_text(row, 0);
}

// What msg_fts holds of a message: the first kMaxIndexedMessageBytes of its searchable text,
// cut between two characters ("" for none). A search reads every match a row holds, so one
// huge message would slow every search that finds it.
std::string indexed_text(std::string_view role, const json& body) {
  std::string text = message_index_text(role, body);
  if (text.size() > kMaxIndexedMessageBytes) {
    size_t cut = kMaxIndexedMessageBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

// Adds the message's row holding `text` (none when it is empty) and keys it: `keyed` says
// whether msg_fts_keys has the message already.
Result<void> add_index_row(Db& db, std::string_view msg_id, const std::string& text, bool keyed) {
  if (text.empty()) return db.run(keyed ? kRekeyNoIndexRow : kKeyNoIndexRow, msg_id);
  TRY(db.run(kIndexMessage, text, msg_id));
  return db.run(keyed ? kRekeyIndexRow : kKeyIndexRow, msg_id);
}

}  // namespace

Result<void> index_message(Db& db, std::string_view msg_id, std::string_view role,
                           const json& body) {
  std::string text = indexed_text(role, body);
  auto key = TRY(read_row(db, kIndexRowOf, nullable_int, msg_id));
  if (key && !*key) return add_index_row(db, msg_id, text, true);  // keyed without a row
  if (key) {
    auto stored = TRY(read_row(db, kIndexedText, first_nullable_text, **key, msg_id));
    if (stored) {
      // Most updates leave the searchable text as it was (a mark cleared, a flag set): the
      // row stays, and with it the index's pages.
      if (*stored && **stored == text && !text.empty()) return ok();
      TRY(db.run(kDropIndexRow, **key));
      return add_index_row(db, msg_id, text, true);
    }
  }
  TRY(db.run(kUnindexMessage, msg_id));
  return add_index_row(db, msg_id, text, key.has_value());
}

Result<void> index_new_message(Db& db, std::string_view msg_id, std::string_view role,
                               const json& body) {
  return add_index_row(db, msg_id, indexed_text(role, body), false);
}

constexpr const char* kClearMessageIndex = "DELETE FROM msg_fts; DELETE FROM msg_fts_keys;";

Result<void> clear_message_index(Db& db) {
  return db.exec(kClearMessageIndex);
}

constexpr const char* kDropOrphanIndexRows =
    "DELETE FROM msg_fts WHERE msg_id NOT IN (SELECT id FROM messages);\n"
    "DELETE FROM msg_fts_keys WHERE msg_id NOT IN (SELECT id FROM messages);";

Result<void> drop_orphan_message_index_rows(Db& db) {
  return db.exec(kDropOrphanIndexRows);
}

// Every row the program adds to msg_fts is keyed in the same transaction, so the newest row
// and the highest key are the same. A version of the program that did not keep the keys adds
// rows above them (a new rowid is always above the highest one in use).
constexpr const char* kLastIndexRow = "SELECT rowid FROM msg_fts ORDER BY rowid DESC LIMIT 1";
constexpr const char* kLastKeyedRow = "SELECT max(row) FROM msg_fts_keys";

// Keys taken from the rows themselves: a message with more than one row (never written by any
// version of the program) stays unkeyed, so replacing it removes every one of its rows.
constexpr const char* kRekeyMessageIndex =
    "DELETE FROM msg_fts_keys;\n"
    "INSERT INTO msg_fts_keys(msg_id, row) SELECT msg_id, max(rowid) FROM msg_fts\n"
    "    WHERE msg_id IS NOT NULL GROUP BY msg_id HAVING count(*) = 1;\n"
    "INSERT OR IGNORE INTO msg_fts_keys(msg_id, row) SELECT id, NULL FROM messages\n"
    "    WHERE id NOT IN (SELECT msg_id FROM msg_fts WHERE msg_id IS NOT NULL);";

Result<void> key_message_index(Db& db) {
  auto last_row = TRY(read_row(db, kLastIndexRow, nullable_int));
  auto last_key = TRY(read_row(db, kLastKeyedRow, nullable_int));
  auto flat = [](const std::optional<std::optional<int64_t>>& v) { return v ? *v : std::nullopt; };
  if (flat(last_row) == flat(last_key)) return ok();
  return in_transaction(db, [&] { return db.exec(kRekeyMessageIndex); });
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

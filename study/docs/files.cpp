// The PDF of a document: kept as a file in the documents folder, travelling as raw bytes both
// ways. The database is touched only once a file is in place, to mark its import finished, so
// no transfer ever waits on the database lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "base/files.h"
#include "base/unicode.h"
#include "core/app_state.h"
#include "core/storage/documents.h"
#include "study/commands.h"
#include "study/documents.h"

namespace vardel {

namespace {

// Header names arrive lower case; compared without regard to case all the same.
const std::string* find_header(const Call& call, std::string_view name) {
  for (const auto& [key, value] : call.headers)
    if (equals_ignoring_ascii_case(key, name)) return &value;
  return nullptr;
}

// A header value a client can send as text: visible ASCII, blanks and tabs.
bool is_header_text(std::string_view v) {
  for (char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// Reads a regular file of the documents folder. A link planted there is not followed, and a
// FIFO or device named like a document is refused (opening without blocking) rather than
// waited on or read from.
Result<std::string> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Error::from_errno(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode)) return Error::from_errno(EINVAL);
  return read_all(fd.get());
}

// Writes into a fresh sibling file and renames it over `path`, so a failed or concurrent
// upload never leaves a truncated or interleaved PDF behind: readers see the old file or the
// whole new one.
Result<void> replace_file(const std::filesystem::path& path, std::string_view data) {
  static std::atomic<uint64_t> serial{0};
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = path.parent_path() /
           fmt::format(".{}.{}-{}.part", path.filename().string(), ::getpid(), serial++);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return Error::from_errno(errno);
  }
  if (raw < 0) return Error::from_errno(EEXIST);
  Fd fd(raw);
  auto written = write_all(fd.get(), data);
  if (written && ::fsync(fd.get()) != 0) written = Error::from_errno(errno);
  if (written && ::close(fd.release()) != 0) written = Error::from_errno(errno);
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = Error::from_errno(errno);
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace

Result<Bytes> doc_file(AppState& state, Args& args) {
  std::string id = TRY(args.text("id"));
  if (!docs::is_document_id(id)) return error("invalid document id");
  auto data = read_whole_file(docs::pdf_path(state.docs_dir, id));
  if (!data) return Error::not_found("O arquivo PDF deste documento não foi encontrado.");
  return Bytes{std::move(data).value()};
}

Result<json> doc_file_put(AppState& state, Args& args) {
  const Call& call = args.call();
  const std::string* id = find_header(call, "x-doc-id");
  if (!id || !is_header_text(*id)) return error("missing x-doc-id");
  if (call.args || !call.body) return error("expected the PDF as a raw body");
  if (!docs::is_document_id(*id)) return error("invalid document id");
  TRY(replace_file(docs::pdf_path(state.docs_dir, *id), *call.body));
  // The import is complete: a file the learner removes by hand later leaves its document be.
  auto db = TRY(lock_db(state));
  TRY(store::finish_import(*db, *id));
  return json(nullptr);
}

}  // namespace vardel

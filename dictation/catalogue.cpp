/*
 * Looks up voice models, picks the GPU to run them on and downloads their files. A download
 * follows redirects itself, writes to a ".part" file, checks size and header, and only then
 * renames it to the model's name. Callers asking for the same model at once share one transfer
 * through a registry of running downloads: the first does the work, the rest add a progress
 * channel and wait for the same result. Cancelling goes through that registry too.
 */
#include "dictation/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <system_error>

#include "base/runtime.h"
#include "base/unicode.h"
#include "dictation/model_format.h"

namespace vardel {

namespace fs = std::filesystem;

namespace {

// The public repository that serves the three files under these names.
constexpr const char* kPublicRepository = "https://huggingface.co/ggerganov/whisper.cpp";
constexpr uint64_t kProgressStep = 1'048'576;
constexpr int kMaxRedirects = 10;
constexpr const char* kIncompleteDownload = "O download veio incompleto. Tente de novo.";

std::string system_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

// The address parts that decide whether a hop may be taken: https anywhere, plain http only
// to this computer.
std::optional<std::string> refused_address(const std::string& url) {
  // An empty result means the hop may be taken; otherwise it holds the reason. An address that
  // does not parse is refused with the parser's own error.
  auto parts = url_parts(url);
  if (!parts) return parts.error();
  const std::string& h = parts->host;
  bool loopback = h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
  if (parts->scheme != "https" && !(parts->scheme == "http" && loopback))
    return "only https addresses are allowed";
  return std::nullopt;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The ".part" file of one transfer: closed in every case, and removed unless it became the
// model file, so no failure (cut, stall, cancel, a body too long) leaves one behind.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  // A descriptor closed earlier is -1 by now and is not closed twice. If open() failed, created_
  // is still false and nothing is removed.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (created_ && !kept_) ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  PartFile(const PartFile&) = delete;
  // 0 or the errno.
  int open() {
    // Truncating discards whatever an interrupted run left under this name: each transfer starts
    // at byte 0 and does not resume.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return errno;
    created_ = true;
    return 0;
  }
  int write(std::string_view piece) {
    while (!piece.empty()) {
      // One write may accept only part of the piece, so the loop goes on with the rest; a call
      // interrupted by a signal is simply repeated.
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      piece.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
  }
  int close() {
    // Closing can report a write error that had been delayed, so the result matters. The
    // descriptor is forgotten even on failure, which keeps the destructor from closing it again.
    int rc = ::close(fd_);
    fd_ = -1;
    return rc < 0 ? errno : 0;
  }
  // The file was renamed into place.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
};

// "1 KB/s", "300 B/s"; "30 s", "250 ms".
std::string rate_text(uint64_t bytes_per_second) {
  // Only whole multiples are shortened: 2048 gives "2 KB/s", but 1536 stays "1536 B/s".
  if (bytes_per_second % 1024 == 0) return fmt::format("{} KB/s", bytes_per_second / 1024);
  return fmt::format("{} B/s", bytes_per_second);
}
std::string duration_text(long ms) {
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

// Sends each listener the bytes received so far, not the increase, so one that joins late is right
// from its first message. A poisoned lock skips the report without failing the download.
void report(ProgressChannels& progress, uint64_t total) {
  auto guard = progress.lock();
  if (!guard) return;
  for (auto& ch : **guard) {
    try {
      ch->send(json(total));
    } catch (...) {
      // A page that has gone misses its progress; the download goes on.
    }
  }
}

}  // namespace

const VoiceModelInfo* find_voice_model(std::string_view id) {
  for (const auto& row : kVoiceModels)
    if (row.id == id) return &row;
  return nullptr;
}

Error unknown_voice_model(std::string_view id) {
  return errorf("modelo de voz desconhecido: {}", id);
}

Result<fs::path> model_file_path(const fs::path& models_dir, std::string_view id) {
  const VoiceModelInfo* row = find_voice_model(id);
  if (!row) return unknown_voice_model(id);
  return models_dir / row->file_name;
}

bool is_regular_model_file(const fs::path& path) {
  // With an error code the check answers false for a missing or unreadable path instead of
  // throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string voice_models_base_address() {
  const char* env = std::getenv("VARDEL_VOICE_MODELS");
  if (env && is_valid_utf8(env)) return env;
  return kPublicRepository;
}

// The answer is a position among GPUs only, so other devices are not counted. For integrated, CPU,
// discrete, n becomes 1 at the first, stays 1 at the second and is returned at the third. Without
// a discrete GPU the answer is 0, whether or not there is an integrated one.
int gpu_device_choice(const std::vector<EngineDevice>& devices) {
  int n = 0;
  for (const auto& d : devices) {
    if (d.kind == DeviceKind::Gpu) return n;
    if (d.kind == DeviceKind::IntegratedGpu) ++n;
  }
  return 0;
}

std::optional<std::string> gpu_description(SpeechEngine& engine) {
  const EngineDevice* chosen = nullptr;
  // The list must outlive `chosen`, which points into it until the description has been converted.
  auto devices = engine.devices();
  for (const auto& d : devices) {
    if (d.kind == DeviceKind::Gpu) {
      chosen = &d;
      break;
    }
    if (d.kind == DeviceKind::IntegratedGpu && !chosen) chosen = &d;
  }
  if (!chosen) return std::nullopt;
  return lossy_utf8(chosen->description);
}

Result<void> check_downloaded_model(const fs::path& file, const VoiceModelInfo& row) {
  const ModelHyper* expected = catalogue_model_hyper(row.file_name);
  // No expected header is known for this file name, so there is nothing to compare.
  if (!expected) return ok();
  ModelFileFacts facts = TRY(check_model_file(file));
  if (!same_model_kind(facts.hyper, *expected)) return error("another model");
  return ok();
}

Result<void> download_voice_model(const HttpClient& client, const fs::path& dir,
                                  const VoiceModelInfo& row, const std::string& base_address,
                                  ProgressChannels& progress, CancelToken* cancel) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return error(ec.message());

  std::string_view base = base_address;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = fmt::format("{}/resolve/main/{}", base, row.file_name);
  fs::path model = dir / row.file_name;
  fs::path part = dir / (std::string(row.file_name) + ".part");

  // Hop 0 is the first address and hops 1 to 10 are redirects; an eleventh redirect makes hop 11
  // and ends in the error. The address is checked again on each pass, so a redirect cannot lead
  // from https to plain http on another computer.
  for (int hop = 0;; ++hop) {
    if (hop > kMaxRedirects)
      return errorf("Não consegui baixar o modelo: Maximum ({}) redirects followed", kMaxRedirects);
    if (auto refusal = refused_address(url))
      return errorf("Não consegui baixar o modelo: {}: {}", *refusal, url);

    PartFile file(part);
    int file_error = 0;
    bool too_long = false;
    uint64_t total = 0;
    uint64_t reported = 0;
    HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.stall = client.download_stall;
    HttpHandlers handlers;
    // The file is opened only once a 2xx status is in, so redirects and error replies create no
    // ".part" file.
    handlers.on_status = [&](long status) {
      if (status < 200 || status > 299) return false;
      file_error = file.open();
      return file_error == 0;
    };
    handlers.on_body = [&](std::string_view piece) {
      // Nothing past the size the model must have reaches the disk.
      if (piece.size() > row.bytes - total) {
        too_long = true;
        return false;
      }
      file_error = file.write(piece);
      if (file_error) return false;
      total += piece.size();
      // Reports come at least 1 MiB apart, and a remainder smaller than that at the end is not
      // reported; the returned result is what marks completion.
      if (total - reported >= kProgressStep) {
        reported = total;
        report(progress, total);
      }
      return true;
    };
    HttpOutcome out = http_perform(client, req, handlers, cancel);

    if (out.end == HttpEnd::Cancelled) return error(kDownloadCancelled);
    if (out.end == HttpEnd::NoReply) {
      if (out.stalled)
        return errorf("Não consegui baixar o modelo: o servidor não respondeu em {}.",
                      duration_text(req.stall.window_ms));
      return errorf("Não consegui baixar o modelo: {}", out.description);
    }
    // This has to come before the general status test, which would turn a redirect into an error.
    // A redirect that names no address falls through to that test.
    if (is_redirect(out.status) && !out.redirect_url.empty()) {
      url = out.redirect_url;
      continue;
    }
    if (out.status < 200 || out.status > 299)
      return errorf("Não consegui baixar o modelo (HTTP {}).", out.status);
    // These two come before the test of out.end: they are the handlers' own reasons for stopping,
    // and the general message about a stopped download would hide them.
    if (file_error) return error(system_text(file_error));
    if (too_long) return error(kIncompleteDownload);
    if (out.end != HttpEnd::Complete) {
      if (out.stalled)
        return errorf("O download parou: a conexão ficou abaixo de {} por {}.",
                      rate_text(req.stall.bytes_per_second), duration_text(req.stall.window_ms));
      return errorf("O download parou: {}", out.description);
    }
    // Closed before the checks and the rename, so a late write error still stops the file from
    // becoming the model.
    if (int err = file.close()) return error(system_text(err));
    if (total != row.bytes) return error(kIncompleteDownload);
    // The right size is not enough: the file's own header must say it can be this model.
    if (!check_downloaded_model(part, row)) return error(kIncompleteDownload);
    // Both names are in the same directory, so the rename replaces an older model in one step and
    // nobody opens a half-written one. If it fails, keep() is not reached and the destructor
    // removes the part file.
    fs::rename(part, model, ec);
    if (ec) return error(ec.message());
    file.keep();
    return ok();
  }
}

namespace {

// One running transfer and those waiting for it. `id` is only a view, so the row it comes from
// must outlive the record.
struct SharedDownload {
  std::string_view id;
  std::shared_future<Result<void>> result;
  ProgressChannels channels;
  CancelToken cancel;
};

Guarded<std::vector<std::shared_ptr<SharedDownload>>>& download_registry() {
  static Guarded<std::vector<std::shared_ptr<SharedDownload>>> registry;
  return registry;
}

// The running downloads of `id`, or of every model when `id` is empty.
std::vector<std::shared_ptr<SharedDownload>> running_downloads(std::string_view id) {
  // Copies of the pointers are handed out so that callers can cancel and wait without the registry
  // lock, which shared_download needs in order to remove its record.
  std::vector<std::shared_ptr<SharedDownload>> found;
  auto registry = download_registry().lock();
  if (!registry) return found;
  for (auto& r : **registry)
    if (id.empty() || r->id == id) found.push_back(r);
  return found;
}

}  // namespace

size_t download_listeners(std::string_view id) {
  auto registry = download_registry().lock();
  if (!registry) return 0;
  for (auto& r : **registry) {
    if (r->id != id) continue;
    auto channels = r->channels.lock();
    return channels ? (*channels)->size() : 0;
  }
  return 0;
}

// Searching and registering happen under one hold of the registry lock, so two callers cannot both
// find nothing and start the same model. The lock is released before the transfer, which leaves
// others free to join, cancel or download another model. `job` is set only for the caller that
// created the record.
Result<void> shared_download(const VoiceModelInfo& row, std::shared_ptr<Channel> progress,
                             const DownloadJob& download) {
  std::shared_ptr<SharedDownload> record;
  std::optional<std::promise<Result<void>>> job;
  {
    auto registry = TRY(download_registry().lock());
    for (auto& r : *registry)
      if (r->id == row.id) record = r;
    if (record) {
      auto channels = TRY(record->channels.lock());
      channels->push_back(std::move(progress));
    } else {
      record = std::make_shared<SharedDownload>();
      record->id = row.id;
      job.emplace();
      record->result = job->get_future().share();
      auto channels = TRY(record->channels.lock());
      channels->push_back(std::move(progress));
      // Registered last: if taking the channel lock fails, no record without a running job stays
      // behind.
      registry->push_back(record);
    }
  }
  if (job) {
    // The first caller runs the download; the others wait for its outcome.
    Result<void> outcome = error("O download parou: internal error");
    try {
      outcome = download(record->channels, record->cancel);
    } catch (const std::exception& e) {
      outcome = errorf("O download parou: {}", e.what());
    } catch (...) {
    }
    // Reached after a throw as well, so the callers waiting on the shared result get an answer.
    job->set_value(outcome);
  }
  // Every caller, the first included, takes its answer from here. Whoever gets on first removes
  // the record, and the others then find nothing to erase.
  Result<void> outcome = record->result.get();
  // Only the record this caller took part in: a newer download of the same model keeps its
  // own, so no two transfers ever write the same ".part" file.
  if (auto registry = download_registry().lock())
    std::erase_if(**registry, [&](const auto& r) { return r == record; });
  return outcome;
}

// All are told to stop before any is waited for, so they wind down together. When this returns
// true, the download job of each one found has ended.
bool cancel_download(std::string_view id) {
  auto found = running_downloads(id);
  for (auto& r : found) r->cancel.cancel();
  for (auto& r : found) r->result.wait();
  return !found.empty();
}

void cancel_all_downloads(std::chrono::milliseconds patience) {
  auto found = running_downloads({});
  for (auto& r : found) r->cancel.cancel();
  // One deadline serves them all: with a patience of 2 s and three downloads the wait is about 2
  // s, not 6. Those still running then are left to end by themselves.
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (auto& r : found) r->result.wait_until(deadline);
}

}  // namespace vardel

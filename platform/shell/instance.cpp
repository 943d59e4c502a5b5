#include "platform/shell/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/unicode.h"

namespace vardel::shell {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kPresent = "present";
constexpr std::string_view kPresented = "presented\n";
constexpr std::string_view kCannotStart = "cannot start";
// A request is one short line; whoever sends more, or takes longer, is not a start of ours.
constexpr size_t kRequestMax = kPresent.size() + 1 + kStartupIdMax + 1;
constexpr size_t kAnswerMax = kCannotStart.size() + 1 + kCannotStartReasonMax + 1;
constexpr std::chrono::milliseconds kRequestTime{2000};
constexpr int kBacklog = 16;
constexpr std::chrono::milliseconds kRestAfterFailure{100};

bool usable_startup_id(std::string_view id) {
  if (id.empty() || id.size() > kStartupIdMax) return false;
  for (char c : id)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// A reason that can be passed on in the answer's one line, and printed by the start that reads
// it as it is.
bool plain_reason(std::string_view reason) {
  if (reason.empty() || reason.size() > kCannotStartReasonMax || !is_valid_utf8(reason))
    return false;
  for (unsigned char c : reason)
    if (c < ' ' || c == 0x7f) return false;
  return true;
}

std::string cannot_start_answer(const std::string& reason) {
  std::string line(kCannotStart);
  if (plain_reason(reason)) line += " " + reason;
  return line + "\n";
}

// What the window's answer `line` tells a later start; none when it did not come forward.
std::optional<ClaimOutcome> read_answer(std::string_view line) {
  if (line == kPresented) return ClaimOutcome(HandedOver{});
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  if (line == kCannotStart) return ClaimOutcome(CannotStart{});
  if (!line.starts_with(kCannotStart) || line[kCannotStart.size()] != ' ') return std::nullopt;
  std::string_view reason = line.substr(kCannotStart.size() + 1);
  return ClaimOutcome(CannotStart{plain_reason(reason) ? std::string(reason) : std::string()});
}

// An address for the socket at `path`. A path longer than an address holds is reached through
// a descriptor of its folder, which `folder` keeps open while the address is in use.
Result<sockaddr_un> socket_address(const fs::path& path, std::optional<Fd>& folder) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = path.string();
  if (name.size() >= sizeof addr.sun_path) {
    folder.emplace(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder->get() < 0)
      return errorf("{}: {}", Error::from_errno(errno).text(), path.parent_path().string());
    name = "/proc/self/fd/" + std::to_string(folder->get()) + "/" + path.filename().string();
    if (name.size() >= sizeof addr.sun_path) return errorf("socket name too long: {}", name);
  }
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  return addr;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 60'000));
}

// Reads from the non-blocking `fd` until a line feed, the end, `max` bytes or the deadline.
std::string read_line(int fd, size_t max, Clock::time_point deadline) {
  std::string line;
  char buf[128];
  while (line.size() < max && (line.empty() || line.back() != '\n')) {
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, max - line.size()), 0);
    if (n > 0) {
      line.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    pollfd p{fd, POLLIN, 0};
    int wait = remaining_ms(deadline);
    if (wait == 0 || (::poll(&p, 1, wait) < 0 && errno != EINTR)) break;
  }
  return line;
}

bool send_all(int fd, std::string_view data) {
  // A reader that went away must not end this process with SIGPIPE.
  ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(data.size());
}

// Asks the window listening at `socket` to come forward, waiting for its answer until
// `deadline`: it came forward, or its start cannot go on; none when neither was said.
std::optional<ClaimOutcome> ask_to_present(const fs::path& socket, const std::string& request,
                                           Clock::time_point deadline) {
  std::optional<Fd> folder;
  auto addr = socket_address(socket, folder);
  if (!addr) return std::nullopt;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::nullopt;
  // Nobody listening (a socket left by a killed window) is refused at once.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.value()), sizeof(sockaddr_un)) !=
      0)
    return std::nullopt;
  if (!send_all(fd.get(), request)) return std::nullopt;
  return read_answer(read_line(fd.get(), kAnswerMax, deadline));
}

// A later start's connection while its request is read.
struct Connection {
  Connection(int accepted, Clock::time_point until)
      : fd(std::make_unique<Fd>(accepted)), deadline(until) {}
  std::unique_ptr<Fd> fd;
  Clock::time_point deadline;
  std::string line;
};

// Reads what `c` sent so far and answers it, with the line `answer` gives for its startup id
// (none when empty), once its request line is whole; answers whether the connection is done
// with (answered, refused, gone or out of time).
bool answer_step(Connection& c, const std::function<std::string(const std::string&)>& answer) {
  char buf[128];
  while (c.line.size() < kRequestMax && (c.line.empty() || c.line.back() != '\n')) {
    ssize_t n = ::recv(c.fd->get(), buf, std::min(sizeof buf, kRequestMax - c.line.size()), 0);
    if (n > 0) {
      c.line.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return Clock::now() >= c.deadline;
    return true;  // ended or failed before a whole line
  }
  if (c.line.back() != '\n') return true;
  c.line.pop_back();
  auto startup_id = parse_present_request(c.line);
  if (!startup_id) return true;
  std::string line = answer(*startup_id);
  if (!line.empty()) send_all(c.fd->get(), line);
  return true;
}

Result<std::unique_ptr<WindowClaim>> listen_at(Fd& lock, const fs::path& path) {
  // Held alone, the folder has no other window: a socket there was left by one that ended.
  ::unlink(path.c_str());
  // A socket takes the mode of the process's umask when it is bound, and changing it afterwards
  // leaves a moment in which others may connect. It is bound inside a folder only this user can
  // enter, given its mode there and only then moved to where later starts look for it.
  fs::path nest = path.parent_path() / ("." + path.filename().string() + ".new");
  std::error_code ec;
  fs::remove_all(nest, ec);  // left by a window killed while it made its socket
  if (::mkdir(nest.c_str(), 0700) != 0 || ::chmod(nest.c_str(), 0700) != 0)
    return errorf("{}: {}", Error::from_errno(errno).text(), nest.string());
  fs::path made = nest / path.filename();
  auto listener = [&]() -> Result<int> {
    std::optional<Fd> folder;
    sockaddr_un addr = TRY(socket_address(made, folder));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return Error::from_errno(errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(made.c_str(), 0600) != 0 || ::listen(fd.get(), kBacklog) != 0 ||
        ::rename(made.c_str(), path.c_str()) != 0)
      return errorf("{}: {}", Error::from_errno(errno).text(), path.string());
    return fd.release();
  }();
  fs::remove_all(nest, ec);
  if (!listener) return listener.take_error();
  return std::make_unique<WindowClaim>(lock.release(), *listener);
}

}  // namespace

std::string present_request(std::string_view startup_id) {
  std::string line(kPresent);
  if (usable_startup_id(startup_id)) line += " " + std::string(startup_id);
  return line + "\n";
}

Result<std::string> parse_present_request(std::string_view line) {
  if (line == kPresent) return std::string();
  if (!line.starts_with(kPresent) || line.size() == kPresent.size() || line[kPresent.size()] != ' ')
    return error("not a request to present the window");
  std::string_view id = line.substr(kPresent.size() + 1);
  if (!usable_startup_id(id)) return error("not a usable startup id");
  return std::string(id);
}

WindowClaim::WindowClaim(int lock, int listener)
    : lock_(lock), listener_(listener), stop_(::eventfd(0, EFD_CLOEXEC)) {}

WindowClaim::~WindowClaim() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    if (::write(stop_.get(), &one, sizeof one) == sizeof one)
      thread_.join();
    else
      thread_.detach();
  }
}

void WindowClaim::serve(PresentWindow present) {
  if (thread_.joinable() || stop_.get() < 0) return;
  present_ = std::move(present);
  thread_ = std::thread([this] { answer_starts(); });
}

void WindowClaim::refuse(const std::string& reason) {
  std::lock_guard lock(refusal_mutex_);
  if (!refusal_) refusal_ = reason;
}

std::optional<std::string> WindowClaim::refusal() {
  std::lock_guard lock(refusal_mutex_);
  return refusal_;
}

std::string WindowClaim::answer(const std::string& startup_id) {
  bool presented = present_(startup_id);
  // Read once the window was asked: a start that failed meanwhile is answered with its failure.
  if (auto why = refusal()) return cannot_start_answer(*why);
  return presented ? std::string(kPresented) : std::string();
}

void WindowClaim::answer_starts() {
  std::function<std::string(const std::string&)> reply = [this](const std::string& id) {
    return answer(id);
  };
  // Whether `c` is done with. A failure while answering it ends only that connection.
  auto answered = [&reply](Connection& c) {
    try {
      return answer_step(c, reply);
    } catch (const std::exception& e) {
      log_warning(fmt::format("answering a later start failed: {}", e.what()));
    } catch (...) {
      log_warning("answering a later start failed");
    }
    return true;
  };
  std::vector<Connection> open;
  std::vector<pollfd> fds;
  // After a failed accept (out of descriptors) the listener rests a moment instead of spinning.
  Clock::time_point listen_from{};
  while (true) {
    try {
      Clock::time_point now = Clock::now();
      bool listening = open.size() < kAnsweredAtOnce && now >= listen_from;
      fds.assign({{stop_.get(), POLLIN, 0}, {listening ? listener_.get() : -1, POLLIN, 0}});
      std::optional<Clock::time_point> wake;
      if (!listening && open.size() < kAnsweredAtOnce) wake = listen_from;
      for (const Connection& c : open) {
        fds.push_back({c.fd->get(), POLLIN, 0});
        wake = wake ? std::min(*wake, c.deadline) : c.deadline;
      }
      int n = ::poll(fds.data(), fds.size(), wake ? remaining_ms(*wake) : -1);
      if (n < 0 && errno != EINTR) {
        log_warning(
            fmt::format("answering later starts: poll: {}", Error::from_errno(errno).text()));
        std::this_thread::sleep_for(kRestAfterFailure);
        continue;
      }
      if (n > 0 && fds[0].revents) return;
      if (n > 0 && (fds[1].revents & (POLLERR | POLLNVAL))) {
        log_warning("answering later starts: the window's socket failed; later starts will wait");
        return;
      }

      // Every connection that sent something or whose time is up is read; a request that came
      // in while another was being answered is still read before its time is judged.
      now = Clock::now();
      size_t kept = 0;
      for (size_t k = 0; k < open.size(); ++k) {
        bool ready = fds[2 + k].revents != 0;
        if ((ready || now >= open[k].deadline) && answered(open[k])) continue;
        if (kept != k) open[kept] = std::move(open[k]);
        ++kept;
      }
      open.erase(open.begin() + static_cast<ptrdiff_t>(kept), open.end());

      if (n > 0 && (fds[1].revents & POLLIN)) {
        int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          open.emplace_back(fd, Clock::now() + kRequestTime);
        } else if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
          log_warning(
              fmt::format("answering later starts: accept: {}", Error::from_errno(errno).text()));
          listen_from = Clock::now() + kRestAfterFailure;
        }
      }
    } catch (const std::exception& e) {
      log_warning(fmt::format("answering later starts: {}", e.what()));
      std::this_thread::sleep_for(kRestAfterFailure);
    } catch (...) {
      log_warning("answering later starts: an unknown failure");
      std::this_thread::sleep_for(kRestAfterFailure);
    }
  }
}

Result<ClaimOutcome> claim_window(const fs::path& data_dir, const ClaimOptions& options) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return errorf("{}: {}", ec.message(), data_dir.string());
  fs::path lock_path = data_dir / "window.lock";
  fs::path socket_path = data_dir / "window.sock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return errorf("{}: {}", Error::from_errno(errno).text(), lock_path.string());

  std::string request = present_request(options.startup_id);
  auto deadline = Clock::now() + options.patience;
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
      return ClaimOutcome(TRY(listen_at(lock, socket_path)));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK)
      return errorf("{}: {}", Error::from_errno(errno).text(), lock_path.string());
    if (options.hand_over) {
      if (auto told = ask_to_present(socket_path, request, deadline)) return std::move(*told);
    }
    if (Clock::now() >= deadline) return ClaimOutcome(Unanswered{});
    // The holder is ending (its lock goes with it) or not answering yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vardel::shell

#pragma once
// One window per data folder. The window's process holds an exclusive lock on `window.lock` in
// the data folder for its whole life and listens on `window.sock` beside it; a later start on
// the same folder finds the lock taken, asks that window through the socket to come forward,
// and ends. The claim follows the data folder (and so HOME and XDG_DATA_HOME), not the desktop
// session: two homes never see each other, it needs no session bus, and the kernel drops the
// lock of a process that was killed, so nothing it left behind stops the next start.
//
// A start that fails after claiming the folder keeps it while it tells why: a later start is
// then told that the app cannot start, and only the message that says why comes forward.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/files.h"
#include "base/result.h"

namespace vardel::shell {

// A desktop's startup-notification id (or activation token) longer than this is not passed on.
inline constexpr size_t kStartupIdMax = 256;
// How many connections the window reads at once. Each has 2 s to send its request, so a client
// that connects and sends nothing holds a place for that long and no longer; past this many, the
// next ones wait in the socket's queue for a place.
inline constexpr size_t kAnsweredAtOnce = 16;
// The reason a start that cannot go on gives a later one travels only as one line of plain text
// (UTF-8 without control characters) of at most this many bytes; any other goes unsaid.
inline constexpr size_t kCannotStartReasonMax = 1024;

// The one request a later start sends: "present", then a blank and the startup id the desktop
// gave that start when it has a usable one, then a line feed. The window answers "presented"
// and a line feed once it has come forward, or, from a start that cannot go on, "cannot start",
// a blank and its reason when that is plain enough to pass on, and a line feed; any other end
// means it did not come forward.
std::string present_request(std::string_view startup_id);
// The startup id a request line (without its line feed) carries, empty when none.
Result<std::string> parse_present_request(std::string_view line);

// Brings the window forward, passing the desktop's startup id on; answers whether it did (no
// window any more, while it closes, answers false). For a start that cannot go on, it is what
// that start shows instead that comes forward. Called from the claim's own thread.
using PresentWindow = std::function<bool(const std::string& startup_id)>;

// This process's hold on a data folder. Dropping it stops answering and lets the folder go.
class WindowClaim {
 public:
  // Takes over the held lock's descriptor and the listening socket's.
  WindowClaim(int lock, int listener);
  ~WindowClaim();
  WindowClaim(const WindowClaim&) = delete;
  WindowClaim& operator=(const WindowClaim&) = delete;

  // Answers later starts on a thread of its own until the claim is dropped. The connections
  // are read side by side, so one that is slow or idle holds up no other. A failure while
  // answering one is logged and ends only that connection.
  void serve(PresentWindow present);

  // This start cannot go on, for `reason`: from now on every later start is told so, whatever
  // came forward for it, also one that was being answered when this came. Any thread; the
  // first reason stays.
  void refuse(const std::string& reason);

 private:
  void answer_starts();
  // The line that answers a later start's request.
  std::string answer(const std::string& startup_id);
  std::optional<std::string> refusal();

  // All four are set before the thread starts and only read while it runs; the connections it
  // reads are its own.
  Fd lock_;
  Fd listener_;
  Fd stop_;  // an event descriptor that ends the thread
  PresentWindow present_;
  std::thread thread_;
  std::mutex refusal_mutex_;
  std::optional<std::string> refusal_;  // guarded by refusal_mutex_
};

struct ClaimOptions {
  std::string startup_id;
  // A start that needs a window of its own (a WebDriver session drives the window it started)
  // never hands over: it waits for the folder instead.
  bool hand_over = true;
  // How long a start waits for a window that holds the folder but does not answer, or for the
  // folder to come free.
  std::chrono::milliseconds patience{15000};
};

// The start went to the window that holds the folder, which came forward.
struct HandedOver {};
// The folder stayed held all through the patience, by a window that did not come forward (or,
// for a start that does not hand over, by any window).
struct Unanswered {};
// The folder is held by a start that cannot go on and is telling why; `reason` is its text,
// empty when it did not pass it on.
struct CannotStart {
  std::string reason;
};
using ClaimOutcome =
    std::variant<std::unique_ptr<WindowClaim>, HandedOver, Unanswered, CannotStart>;

// Claims `data_dir` (made when missing) for this process's window, or hands the start over to
// the window that holds it, or learns that the start holding it cannot go on (a start that
// hands over asks no further then). Errors: the folder, its lock file or its socket cannot be
// made.
Result<ClaimOutcome> claim_window(const std::filesystem::path& data_dir,
                                  const ClaimOptions& options);

}  // namespace vardel::shell

#pragma once
// One window per data folder. The window's process holds an exclusive lock on `window.lock` in
// the data folder for its whole life and listens on `window.sock` beside it; a later start on
// the same folder finds the lock taken, asks that window through the socket to come forward,
// and ends. The claim follows the data folder (and so HOME and XDG_DATA_HOME), not the desktop
// session: two homes never see each other, it needs no session bus, and the kernel drops the
// lock of a process that was killed, so nothing it left behind stops the next start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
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

// The one request a later start sends: "present", then a blank and the startup id the desktop
// gave that start when it has a usable one, then a line feed. The window answers "presented"
// and a line feed once it has come forward; any other end means it did not.
std::string present_request(std::string_view startup_id);
// The startup id a request line (without its line feed) carries, empty when none.
Result<std::string> parse_present_request(std::string_view line);

// Brings the window forward, passing the desktop's startup id on; answers whether it did (no
// window any more, while it closes, answers false). Called from the claim's own thread.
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

 private:
  void answer_starts();

  // All four are set before the thread starts and only read while it runs; the connections it
  // reads are its own.
  Fd lock_;
  Fd listener_;
  Fd stop_;  // an event descriptor that ends the thread
  PresentWindow present_;
  std::thread thread_;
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
using ClaimOutcome = std::variant<std::unique_ptr<WindowClaim>, HandedOver, Unanswered>;

// Claims `data_dir` (made when missing) for this process's window, or hands the start over to
// the window that holds it. Errors: the folder, its lock file or its socket cannot be made.
Result<ClaimOutcome> claim_window(const std::filesystem::path& data_dir,
                                  const ClaimOptions& options);

}  // namespace vardel::shell

#pragma once
// How a start that cannot go on says why. Started from the desktop's menu, a start has no
// terminal to read: a failure written only to standard error looks like an app that does not
// open. So the text goes to standard error and, where there is a display, into a message window.
#include <functional>
#include <string>

namespace vardel::shell {

struct FailureOutlets {
  // Writes the text to standard error.
  std::function<void(const std::string& text)> print;
  // Shows the text in a message window until it is closed; false when there is no display.
  std::function<bool(const std::string& text)> show;
};

// Tells `text` through both outlets, standard error first, so the text is there even when the
// window cannot be shown or is never closed. A start that WebDriver drives shows no window:
// nobody is there to close it, and its driver reads standard error.
void tell_start_failure(const std::string& text, bool automation, const FailureOutlets& outlets);

}  // namespace vardel::shell

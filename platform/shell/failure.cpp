/*
 * Reports a failed start through the outlets its caller supplies.
 */
#include "platform/shell/failure.h"

namespace vardel::shell {

void tell_start_failure(const std::string& text, bool automation, const FailureOutlets& outlets) {
  outlets.print(text);
  if (!automation) outlets.show(text);
}

}  // namespace vardel::shell

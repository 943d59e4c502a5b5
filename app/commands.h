#pragma once
#include <span>

#include "core/dispatch.h"

namespace vardel {

// Every command the interface may call, by exact name.
std::span<const CommandEntry> command_table();

}  // namespace vardel

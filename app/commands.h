#pragma once
#include <filesystem>
#include <memory>
#include <span>

#include "core/dispatch.h"

namespace vardel {

struct DictationServices;

// Every command the interface may call, by exact name.
std::span<const CommandEntry> command_table();

// The application's state on `data_dir`: the setup step's, with each module's own state put
// in (the model streams; the dictation, on `dictation`'s seams, or the built-in ones when
// null). Errors are the setup step's.
Result<std::unique_ptr<AppState>> make_app_state(const std::filesystem::path& data_dir,
                                                 Services services,
                                                 DictationServices* dictation = nullptr);

}  // namespace vardel

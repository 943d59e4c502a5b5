// export_save: writes a session's Markdown into the downloads folder without ever replacing a
// file that is already there.
#include "study/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/files.h"
#include "base/unicode.h"
#include "core/app_state.h"
#include "study/commands.h"

namespace vardel {

namespace exports {

namespace {

constexpr std::string_view kDefaultExtension = "md";
constexpr std::string_view kFallbackStem = "Vardel";

bool is_control(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

ExportName export_name(std::string_view proposed) {
  // One blank per replaced character, so the character count never changes.
  std::string safe;
  safe.reserve(proposed.size());
  for (size_t at = 0; at < proposed.size();) {
    Scalar c = scalar_at(proposed, at);
    if (is_control(c.value) || is_forbidden(c.value))
      safe.push_back(' ');
    else
      safe.append(proposed.substr(at, c.length));
    at += c.length;
  }
  std::string_view trimmed = trim_white_space(safe);
  // Dots alone would name the folder itself, its parent, or a hidden file without an
  // extension: such a name counts as empty, and so does a stem of dots.
  auto only_dots = [](std::string_view s) { return s.find_first_not_of('.') == s.npos; };
  if (only_dots(trimmed)) trimmed = {};
  ExportName name;
  if (size_t dot = trimmed.rfind('.'); dot != std::string_view::npos) {
    name.stem = trimmed.substr(0, dot);
    name.extension = trimmed.substr(dot + 1);
  } else {
    name.stem = trimmed;
    name.extension = kDefaultExtension;
  }
  if (only_dots(name.stem)) name.stem = kFallbackStem;
  return name;
}

std::string candidate_file_name(const ExportName& name, uint64_t n) {
  if (n <= 1) return name.stem + "." + name.extension;
  return name.stem + " (" + std::to_string(n) + ")." + name.extension;
}

}  // namespace exports

Result<json> export_save(AppState& state, Args& args) {
  std::string name = TRY(args.text("name"));
  std::string content = TRY(args.text("content"));
  const std::filesystem::path& folder = state.services.downloads_dir;
  if (folder.empty()) return error(std::string(kUnknownPath));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error::from_errno(ec.value());

  exports::ExportName file = exports::export_name(name);
  // Exclusive creation decides which name is free: an existing file, directory or symbolic
  // link (dangling or not) is never written through, and a file appearing between two tries
  // only moves the export to the next number.
  for (uint64_t n = 1;; ++n) {
    std::filesystem::path path = folder / exports::candidate_file_name(file, n);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Error::from_errno(errno);
    }
    Result<void> written = write_all(fd, content);
    if (::close(fd) != 0 && written.ok()) written = Error::from_errno(errno);
    if (!written.ok()) {
      // The file is ours alone (created exclusively): leave no truncated export behind.
      ::unlink(path.c_str());
      return written.take_error();
    }
    // The path the interface shows: each malformed byte of a file-system name becomes U+FFFD.
    return json(lossy_utf8(path.native(), Replace::each_byte));
  }
}

}  // namespace vardel

/*
 * Turns a gzip-compressed tar held in memory into a replaced install folder. The archive is
 * inflated whole into a string, then walked header by header, and each entry is written below a
 * staging folder. That folder sits beside the live one, so two renames swap them and a failure
 * while unpacking leaves the live folder as it was. The marker file must be present in the current
 * folder before anything is touched, and in the staged one before the swap.
 */
#include "platform/update/install.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

namespace vardel::update {
namespace fs = std::filesystem;
namespace {

// An archive that inflates past this is refused (a compression bomb, not an install).
constexpr size_t kMaxUnpacked = size_t{1} << 30;

Result<std::string> gunzip(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib accept only a gzip wrapper, not a bare zlib stream.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
    return error("update archive: inflate failed to start");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  char buf[1 << 16];
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      return error("update archive is not valid gzip data");
    }
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > kMaxUnpacked) {
      inflateEnd(&zs);
      return error("update archive is too large");
    }
    // Input used up with room left in the buffer means inflate has nothing more to give, yet the
    // stream has not ended. A full buffer may still have output pending, so that case loops again.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return error("update archive is truncated");
    }
  }
  inflateEnd(&zs);
  return out;
}

// A name that fills its whole field has no closing NUL, hence the bounded length.
std::string field(const char* p, size_t n) {
  return std::string(p, strnlen(p, n));
}

// Reads space-padded octal digits ended by spaces or NULs: `0000644` gives 420. A field without
// digits or with other bytes gives none.
std::optional<uint64_t> octal(const char* p, size_t n) {
  uint64_t v = 0;
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  bool any = false;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
    // Stops before multiplying by 8 could push bits out of the 64-bit value.
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(p[i] - '0');
    any = true;
  }
  for (; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return v;
}

// A relative path of plain steps, or none.
std::optional<fs::path> safe_relative(const std::string& name) {
  if (name.empty() || name[0] == '/') return std::nullopt;
  fs::path out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string step =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (step == "..") return std::nullopt;
    // Empty and `.` steps drop out, so `a//./b/` becomes `a/b`; a name made only of these gives
    // none.
    if (!step.empty() && step != ".") out /= step;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

Result<void> extract_tar_gz(std::string_view archive, const fs::path& dest) {
  std::string tar = TRY(gunzip(archive));
  size_t pos = 0;
  while (true) {
    if (pos + 512 > tar.size())
      return error("update archive: tar data ends without its end marker");
    const char* h = tar.data() + pos;
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = h[i] == '\0';
    if (zero) return ok();
    std::string name = field(h, 100);
    if (std::memcmp(h + 257, "ustar", 5) == 0) {
      std::string prefix = field(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    auto size = octal(h + 124, 12);
    auto mode = octal(h + 100, 8);
    if (!size || !mode) return errorf("update archive: bad header for `{}`", name);
    char type = h[156];
    size_t data_at = pos + 512;
    // The header check above keeps `data_at` within the tar, so this subtraction cannot wrap.
    if (*size > tar.size() - data_at) return errorf("update archive: `{}` is truncated", name);
    // Links are refused too, since a later entry could be written through one to a place outside
    // `dest`.
    if (type != '0' && type != '\0' && type != '5')
      return errorf("update archive: `{}` is not a plain file or folder", name);
    auto rel = safe_relative(name);
    if (!rel) return errorf("update archive: unsafe path `{}`", name);
    fs::path target = dest / *rel;
    std::error_code ec;
    if (type == '5') {
      fs::create_directories(target, ec);
      if (ec) return errorf("update archive: cannot create `{}`: {}", name, ec.message());
    } else {
      fs::create_directories(target.parent_path(), ec);
      if (ec) return errorf("update archive: cannot create `{}`: {}", name, ec.message());
      std::ofstream f(target, std::ios::binary | std::ios::trunc);
      f.write(tar.data() + data_at, static_cast<std::streamsize>(*size));
      // Closing first flushes the buffered bytes, so a late write failure shows in the check
      // below.
      f.close();
      if (!f) return errorf("update archive: cannot write `{}`", name);
      ::chmod(target.c_str(), (*mode & 0111) ? 0755 : 0644);
    }
    // Data is padded to whole 512-byte blocks: a size of 700 moves on by 1024.
    pos = data_at + ((*size + 511) / 512) * 512;
  }
}

Result<void> install_archive(std::string_view archive, const fs::path& executable) {
  std::error_code ec;
  fs::path dir = executable.parent_path();
  if (dir.empty() || !fs::exists(dir / kInstallMarker, ec)) return error(kInstallFailureText);
  fs::path parent = dir.parent_path();
  std::string name = dir.filename().string();
  fs::path staging = parent / ("." + name + ".new");
  fs::path old = parent / ("." + name + ".old");
  fs::remove_all(staging, ec);
  // A leftover that could not be removed makes this return false, so new files never mix with old
  // ones.
  if (!fs::create_directory(staging, ec) || ec) return error(kInstallFailureText);
  auto unpacked = extract_tar_gz(archive, staging);
  auto abandon = [&](std::string text) -> Result<void> {
    fs::remove_all(staging, ec);
    return error(std::move(text));
  };
  if (!unpacked) return abandon(unpacked.error());
  if (!fs::is_regular_file(staging / executable.filename(), ec) ||
      !fs::exists(staging / kInstallMarker, ec))
    return abandon("update archive does not hold an install of this program");
  // Renaming onto a folder that still has contents would fail, so an earlier backup goes first.
  fs::remove_all(old, ec);
  fs::rename(dir, old, ec);
  if (ec) return abandon(kInstallFailureText);
  fs::rename(staging, dir, ec);
  if (ec) {
    std::error_code back;
    // The live folder has already moved away; put it back so the program still has its install.
    fs::rename(old, dir, back);
    return abandon(kInstallFailureText);
  }
  // The new install is in place by now, so a failure to delete the backup is not reported.
  fs::remove_all(old, ec);
  return ok();
}

}  // namespace vardel::update

#!/usr/bin/env bash
# Checks the Linux form of a build folder configured with the shell (for example build-e2e):
# an install into a temporary prefix holds exactly the program, its desktop entry, icons and
# metadata; the entry and the metadata pass their validators; the Debian package made by CPack
# holds the same files, names a package for every library the program links, all of them
# installed here, and its program starts from the unpacked package.
# Usage: packaging/linux/test.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
cmake --build "$build" --target vardel vardel_icons -j 3 >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "packaging: $*" >&2
  exit 1
}

sizes=(16 22 24 32 48 64 128 256 512)
expected=(bin/vardel share/applications/app.vardel.desktop share/metainfo/app.vardel.metainfo.xml
  share/icons/hicolor/scalable/apps/app.vardel.svg)
for s in "${sizes[@]}"; do expected+=("share/icons/hicolor/${s}x${s}/apps/app.vardel.png"); done

# 1. The install holds every file and nothing else (no library or header of a bundled build).
cmake --install "$build" --component vardel --prefix "$tmp/prefix" >/dev/null
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(cd "$tmp/prefix" && find . -type f -printf '%P\n' | sort)
[[ $have == "$want" ]] || fail "installed files differ:"$'\n'"$(diff <(echo "$want") <(echo "$have"))"
for s in "${sizes[@]}"; do
  png="$tmp/prefix/share/icons/hicolor/${s}x${s}/apps/app.vardel.png"
  read -r -a wh <<<"$(od -An -tu1 -j16 -N8 "$png")"
  w=$(((wh[0] << 24) | (wh[1] << 16) | (wh[2] << 8) | wh[3]))
  h=$(((wh[4] << 24) | (wh[5] << 16) | (wh[6] << 8) | wh[7]))
  [[ $w == "$s" && $h == "$s" ]] || fail "the ${s} pixel icon is ${w}x${h}"
done
cmp -s "$root/ui/public/mark.svg" "$tmp/prefix/share/icons/hicolor/scalable/apps/app.vardel.svg" ||
  fail "the scalable icon is not the logo"

# 2. The validators of the desktop entry and the AppStream metadata.
desktop-file-validate "$tmp/prefix/share/applications/app.vardel.desktop"
appstreamcli validate --no-net --strict "$tmp/prefix/share/metainfo/app.vardel.metainfo.xml"
version=$("$tmp/prefix/bin/vardel" --version)
project_version=$(sed -n 's/^project(vardel .*VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
[[ $version == "Vardel $project_version" ]] || fail "--version answered '$version'"
grep -q "<release version=\"$project_version\"" "$tmp/prefix/share/metainfo/app.vardel.metainfo.xml" ||
  fail "the metadata's release is not $project_version"
# The app is a study tutor for any subject, not a language course: education only, and every
# text that describes it says so.
entry="$tmp/prefix/share/applications/app.vardel.desktop"
meta="$tmp/prefix/share/metainfo/app.vardel.metainfo.xml"
[[ $(sed -n 's/^Categories=//p' "$entry") == "Education;" ]] || fail "the desktop entry's categories"
[[ $(grep -c '<category>' "$meta") == 1 ]] && grep -q '<category>Education</category>' "$meta" ||
  fail "the metadata's categories"
tr -s ' \n' ' ' <"$meta" | grep -q 'for any subject, for learners who speak Brazilian Portuguese' ||
  fail "the metadata's description"
! grep -qi 'português do Brasil\|Portuguese;' "$entry" || fail "the desktop entry describes a language course"

# 3. The Debian package from the same install.
(cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >/dev/null)
deb=$(ls "$tmp"/pkg/vardel_*.deb)
[[ $(dpkg-deb -f "$deb" Package) == vardel ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$project_version" ]] || fail "package version"
[[ $(dpkg-deb -f "$deb" Description) == "Vardel — agent harness for learning"* ]] ||
  fail "package description"
dpkg-deb -f "$deb" Description | tr -s ' \n' ' ' | grep -q 'for any subject, for learners who speak' ||
  fail "the package's long description"
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./usr/||' | sort)
[[ $packaged == "$want" ]] || fail "packaged files differ:"$'\n'"$(diff <(echo "$want") <(echo "$packaged"))"

# Every library the program links belongs to a package the package depends on, and each of
# those is installed here.
mapfile -t depends < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
# The package owning a library file, under whichever of its names (merged /usr or not,
# the link or its target) dpkg knows it by.
owner() {
  local path=$1 real found
  real=$(readlink -f "$path")
  for p in "$path" "$real" "${path#/usr}" "/usr$path" "${real#/usr}" "/usr$real"; do
    found=$(dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1)
    [[ -n $found ]] && echo "$found" && return 0
  done
  return 1
}
while read -r lib path; do
  pkg=$(owner "$path") || fail "no package owns $path ($lib)"
  printf '%s\n' "${depends[@]}" | grep -qx "$pkg" || fail "$lib comes from $pkg, which the package does not name"
done < <(ldd "$tmp/prefix/bin/vardel" | awk '$2 == "=>" && $3 ~ /^\// {print $1, $3}' |
  grep -Ff <(readelf -d "$tmp/prefix/bin/vardel" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'))
for pkg in "${depends[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
    fail "dependency $pkg is not installed here"
done

# The unpacked package's program starts.
dpkg-deb -x "$deb" "$tmp/unpacked"
[[ $("$tmp/unpacked/usr/bin/vardel" --version) == "Vardel $project_version" ]] ||
  fail "the packaged program does not start"
echo "packaging: install, entry, metadata and package checked ($(basename "$deb"))"

#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack, unpacks it and runs what the package brings the way
# a user meets it: the packaged viewer's --version and the simulator's --help with no display, the desktop
# entry through desktop-file-validate, the AppStream file through appstreamcli, and the .deb through lintian
# (errors fail, warnings are printed).
# Usage: deb_check.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1
build_dir=$2
version=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmark-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

echo "== cpack -G DEB"
if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB failed"
  exit 1
fi
deb=$work/out/quillmark_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  cat "$work/cpack.log"
  ls -l "$work/out"
  echo "FAIL: no $(basename "$deb") was written"
  exit 1
fi
dpkg-deb --info "$deb"

root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== packaged programs, without a display"
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY)
if out=$("${no_display[@]}" "$root/usr/bin/quillmark" --version 2>&1); then
  echo "quillmark --version: $out"
  [ "$out" = "Quillmark $version" ] || fail "quillmark --version printed '$out', not 'Quillmark $version'"
else
  fail "quillmark --version exited $?: $out"
fi
if out=$("${no_display[@]}" "$root/usr/bin/quillmark-relay-sim" --help 2>&1); then
  grep -q -- '--help' <<<"$out" || fail "quillmark-relay-sim --help printed no option list: $out"
else
  fail "quillmark-relay-sim --help exited $?: $out"
fi

echo "== desktop entry and AppStream description"
shopt -s nullglob
entries=("$root"/usr/share/applications/*.desktop)
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
shopt -u nullglob
[ ${#entries[@]} -eq 1 ] || fail "expected one desktop entry, found ${#entries[@]}"
[ ${#metainfo[@]} -eq 1 ] || fail "expected one AppStream file, found ${#metainfo[@]}"
for entry in "${entries[@]}"; do
  desktop-file-validate "$entry" || fail "desktop-file-validate rejected $(basename "$entry")"
done
for file in "${metainfo[@]}"; do
  appstreamcli validate --no-net "$file" || fail "appstreamcli validate rejected $(basename "$file")"
  # The AppStream file launches the packaged desktop entry.
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$file")
  [ -n "$launchable" ] && [ -f "$root/usr/share/applications/$launchable" ] ||
    fail "the AppStream file launches '$launchable', which is not a packaged desktop entry"
done

echo "== lintian"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then
  fail "lintian reported errors"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs and its programs run"

#!/usr/bin/env bash
# Builds the Debian package from a build tree with cpack, unpacks it and runs what the package brings the way
# a user meets it: the Maintainer field, the packaged viewer's --version and the simulator's --help with no
# display, both programs' manual pages (gzip -9n, rendered by `man -l` without a warning, every option the
# packaged program's --help lists in its page), the desktop entry through desktop-file-validate, the AppStream
# file through appstreamcli, and the .deb through lintian (info tags are printed; a warning or an error fails).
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
# The package is the Quillmark project's, not the relay vendor's.
maintainer=$(dpkg-deb --field "$deb" Maintainer)
grep -q '^Quillmark project <' <<<"$maintainer" || fail "the Maintainer field is '$maintainer', not the Quillmark project"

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

echo "== manual pages"
for program in quillmark quillmark-relay-sim; do
  page=$root/usr/share/man/man1/$program.1.gz
  if [ ! -f "$page" ]; then
    fail "no manual page usr/share/man/man1/$program.1.gz"
    continue
  fi
  # gzip -9n: the header holds no file name (flag bit 3), no time (bytes 4-7 zero) and says "maximum
  # compression" (byte 8 is 2).
  read -r -a header < <(od -An -tu1 -N9 "$page")
  if ((header[3] & 8)) || [ "${header[*]:4:5}" != "0 0 0 0 2" ]; then
    fail "$program.1.gz is not compressed with gzip -9n (header bytes: ${header[*]})"
  fi
  if ! rendered=$(env -u MAN_KEEP_FORMATTING MANWIDTH=100 man --warnings -E UTF-8 -l "$page" 2>"$work/man.err"); then
    fail "man -l $program.1.gz exited with an error: $(cat "$work/man.err")"
    continue
  fi
  [ ! -s "$work/man.err" ] || fail "man -l $program.1.gz warned: $(cat "$work/man.err")"
  sed -n '/^NAME/,/^SYNOPSIS/p' <<<"$rendered" | grep -q "^ *$program - " ||
    fail "the NAME section of $program.1.gz does not name $program: $(head -8 <<<"$rendered")"
  # The page is the packaged program's own help: every long option it lists is in the page.
  options=$("${no_display[@]}" "$root/usr/bin/$program" --help 2>&1 | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
  [ -n "$options" ] || fail "$program --help listed no long option"
  for option in $options; do
    grep -qF -- "$option" <<<"$rendered" || fail "$program.1.gz does not mention $option, which $program --help lists"
  done
  echo "$program.1.gz: renders, $(wc -w <<<"$options") options of --help in it"
done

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
lintian_status=0
lintian_out=$(lintian --display-info --fail-on error,warning --tag-display-limit 0 "$deb" 2>&1) || lintian_status=$?
[ -z "$lintian_out" ] || echo "$lintian_out"
if ((lintian_status)) || grep -qE '^[EW]: ' <<<"$lintian_out"; then
  fail "lintian reported more than info tags (exit status $lintian_status)"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the package installs and its programs run"

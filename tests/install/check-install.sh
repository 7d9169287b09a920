#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the prefix elsewhere, and
# checks that the moved tools still work: songc finds its named instrument
# sets relative to its own executable, render plays what songc wrote, every
# tool answers --version, and no installed file holds the source tree's or
# the build tree's path beyond its debug information and the names of source
# files in its fault messages.
# Usage: check-install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
bin="$work/moved/bin"
for tool in songc songdump render samplegen; do
  [ -x "$bin/$tool" ] || { echo "FAILED: $tool is not installed in bin/"; exit 1; }
  "$bin/$tool" --version | grep -q "^$tool " || { echo "FAILED: $tool --version"; exit 1; }
done
[ -f "$work/moved/share/quillet/instruments/default.toml" ] || { echo "FAILED: no instrument set in share/quillet"; exit 1; }
# A one-note Standard MIDI File: format 0, one track, 96 ticks per quarter.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\14\0\220\74\100\140\200\74\0\0\377\57\0' >"$work/tune.mid"
(cd "$work" && "$bin/songc" -q --instruments default tune.mid -o tune.bin)
"$bin/render" "$work/tune.bin" -o "$work/tune.wav"
[ -s "$work/tune.wav" ] || { echo "FAILED: render wrote nothing"; exit 1; }
# What an installed file can read as it runs names neither tree. Debug
# information is left out (it names the folders of the build, as it must for a
# debugger) and so are the names of the project's own source files, which an
# assertion or a sanitizer message gives as the place of a fault; any other
# mention (a folder, a data file, a path built in) fails.
named=()
while IFS= read -r -d '' file; do
  view=$file
  magic=$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')
  # ELF files, and archives of them (the static library).
  if [ "$magic" = 7f454c46 ] || [ "$magic" = 213c6172 ]; then
    objcopy --strip-debug "$file" "$work/stripped"
    view=$work/stripped
  fi
  for path in "$(realpath "$source")" "$(realpath "$build")"; do
    pattern=$(printf '%s' "$path" | sed 's/[][\.*^$|]/\\&/g')
    # From where the path begins: a string may carry other bytes before it.
    while IFS= read -r text; do
      case $text in
        "$path"/*.cpp | "$path"/*.h) [ -f "$text" ] && continue ;;
      esac
      named+=("${file#"$work"/moved/}: $text")
    done < <(strings -a "$view" | grep -F "$path" | sed "s|^.*\($pattern\)|\1|" || true)
  done
done < <(find "$work/moved" -type f -print0)
if [ ${#named[@]} -gt 0 ]; then
  echo "FAILED: installed files name the source or build tree:"
  printf '  %s\n' "${named[@]}" | sort -u | head -20
  exit 1
fi
echo "installed, moved and used: songc found instrument set 'default'; no file names the source or build tree"

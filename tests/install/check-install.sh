#!/usr/bin/env bash
# Installs the build into a fresh prefix, moves the prefix elsewhere, and
# checks that the moved tools still work: songc finds its named instrument
# sets relative to its own executable, render plays what songc wrote, every
# tool (songplay too where the build has the player) answers --help and
# --version and has its manual page and bash completion, every document and
# the example songs are there and play (songplay too), and
# no installed file holds the source tree's or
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
tools=(songc songdump render samplegen)
# songplay plays through the player's platform layer: built, and installed,
# with the player.
player=false
grep -q '^QUILLET_PLAYER:BOOL=ON$' "$build/CMakeCache.txt" && player=true
$player && tools+=(songplay)
share=$work/moved/share
for tool in "${tools[@]}"; do
  [ -x "$bin/$tool" ] || { echo "FAILED: $tool is not installed in bin/"; exit 1; }
  "$bin/$tool" --help >"$work/help.txt" </dev/null || { echo "FAILED: $tool --help ends with status $?"; exit 1; }
  grep -qF -- "--version" "$work/help.txt" || { echo "FAILED: $tool --help lists no --version"; exit 1; }
  version=$("$bin/$tool" --version </dev/null) || { echo "FAILED: $tool --version ends with status $?"; exit 1; }
  case $version in
    "$tool "*) ;;
    *) echo "FAILED: $tool --version prints '$version'"; exit 1 ;;
  esac
  # Its manual page, made from its help: the name, its options, no build path.
  if grep -q '^QUILLET_HELP2MAN:FILEPATH=/' "$build/CMakeCache.txt"; then
    page=$share/man/man1/$tool.1
    [ -s "$page" ] || { echo "FAILED: no manual page $tool.1"; exit 1; }
    grep -qF "$tool \\- " "$page" || { echo "FAILED: $tool.1 has no NAME line for $tool"; exit 1; }
    grep -qF -- '\-\-help' "$page" || { echo "FAILED: $tool.1 lists no options"; exit 1; }
  fi
  # Its completion, where bash looks for it by the tool's name: it completes
  # the tool's options from its help.
  completion=$share/bash-completion/completions/$tool
  [ -f "$completion" ] || { echo "FAILED: no bash completion for $tool"; exit 1; }
  offered=$(PATH="$bin:$PATH" bash -c 'source "$1"; COMP_WORDS=("$2" --he); COMP_CWORD=1; _quillet_tool; echo "${COMPREPLY[*]}"' _ "$completion" "$tool")
  [ "$offered" = "--help" ] || { echo "FAILED: the completion of '$tool --he' gives '$offered'"; exit 1; }
done
# The completion offers the installed instrument sets by name.
offered=$(PATH="$bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(render --instruments def); COMP_CWORD=2; _quillet_tool; echo "${COMPREPLY[*]}"' _ "$share/bash-completion/completions/render")
[ "$offered" = "default" ] || { echo "FAILED: the completion of '--instruments def' gives '$offered'"; exit 1; }
# The documentation (every file of docs/) and the example songs, which
# render as installed.
doc=$share/doc/quillet
docs=()
for file in "$source"/docs/*; do docs+=("${file##*/}"); done
[ ${#docs[@]} -gt 0 ] || { echo "FAILED: no documents in $source/docs"; exit 1; }
for file in README.md "${docs[@]}" examples/small.toml examples/lanterns/song.toml \
  examples/lanterns/song.score examples/lanterns/samples/kick.wav; do
  [ -s "$doc/$file" ] || { echo "FAILED: share/doc/quillet/$file is not installed"; exit 1; }
done
"$bin/render" -q "$doc/examples/small.toml" -o "$work/small.wav"
[ -s "$work/small.wav" ] || { echo "FAILED: the small example renders nothing"; exit 1; }
# The built-in song's sources make the built-in song.
"$bin/render" -q "$doc/examples/lanterns/song.toml" -o "$work/lanterns.wav"
"$bin/render" -q -o "$work/builtin.wav"
cmp -s "$work/lanterns.wav" "$work/builtin.wav" || { echo "FAILED: the installed sources render other than the built-in song"; exit 1; }
if $player; then
  # songplay, installed and moved, plays the example as render renders it.
  "$bin/songplay" -q --no-wait -o "$work/small.raw" "$doc/examples/small.toml" </dev/null
  "$bin/render" -q --raw "$doc/examples/small.toml" -o "$work/small-render.raw"
  cmp -s "$work/small.raw" "$work/small-render.raw" || { echo "FAILED: installed songplay plays other than render"; exit 1; }
fi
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
        "$path"/*.cpp | "$path"/*.h | "$path"/*.inc) [ -f "$text" ] && continue ;;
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
echo "installed, moved and used: songc found instrument set 'default'; manual pages, completion, docs and examples in place; no file names the source or build tree"

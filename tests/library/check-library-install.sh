#!/usr/bin/env bash
# Installs the build into a prefix, moves the prefix, and builds a C program
# against the moved library four ways (pkg-config, shared and static; a CMake
# project of its own through find_package, shared and static). Each one must
# render the song byte for byte as the render tool does: render's WAV data is
# the programs' raw output.
# A fifth program carries the built-in song as the installed songc's C
# header (songc --c) makes it.
# Usage: check-library-install.sh BUILD_DIR SOURCE_DIR SONG
# (SONG: the container the build compiled from data/song.toml)
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2") song=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix="$work/moved"
program="$source/tests/library/render_song.c"
cc=${CC:-cc}
fail() { echo "FAILED: $*"; exit 1; }

for file in include/quillet/quillet.h lib/libquillet.a lib/pkgconfig/quillet.pc lib/cmake/quillet/quilletConfig.cmake; do
  [ -f "$prefix/$file" ] || fail "$file is not installed"
done
soname=$(readelf -d "$prefix/lib/libquillet.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -e "$prefix/lib/$soname" ] || fail "libquillet.so has no SONAME that is installed"
# The library needs the C++ runtime and the C library alone.
needed=$(readelf -d "$prefix/lib/libquillet.so" | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
# (A sanitizer build adds the sanitizers' runtimes.)
sanitized=0
grep -q -- '-fsanitize=' "$build/CMakeCache.txt" && sanitized=1
for lib in $needed; do
  case $lib in
    libstdc++.so.*|libm.so.*|libc.so.*|libgcc_s.so.*) ;;
    libasan.so.*|libubsan.so.*|libtsan.so.*) [ "$sanitized" -eq 1 ] || fail "libquillet.so needs $lib" ;;
    *) fail "libquillet.so needs $lib" ;;
  esac
done

"$build/tools/render/render" "$song" -o "$work/expected.wav" 2>/dev/null
tail -c +45 "$work/expected.wav" >"$work/expected.raw"
[ -s "$work/expected.raw" ] || fail "render wrote nothing"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
flags="-std=c99 -Wall -Wextra -pedantic -Werror"
# A sanitizer build's library needs the sanitizers in the program too.
sanitizers=$( (grep -o -- '-fsanitize=[^ ;"]*' "$build/CMakeCache.txt" || true) | sort -u | tr '\n' ' ')
flags="$flags $sanitizers"
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags quillet) "$program" -o "$work/pc_shared" \
  $(pkg-config --libs quillet) -Wl,-rpath,"$prefix/lib"
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags quillet) "$program" -o "$work/pc_static" -static-libgcc \
  -L"$prefix/lib" -Wl,-Bstatic -lquillet -Wl,-Bdynamic $(pkg-config --libs-only-l --static quillet | sed 's/-lquillet//')
(cd "$source/data" && "$prefix/bin/songc" -q song.toml -o "$work/song.bin" --c "$work/song.h" --symbol song)
cmp "$work/song.bin" "$song" || fail "the installed songc compiles data/song.toml otherwise"
# shellcheck disable=SC2046,SC2086
"$cc" $flags $(pkg-config --cflags quillet) -DSONG_HEADER='"song.h"' -I"$work" "$program" -o "$work/embedded" \
  $(pkg-config --libs quillet) -Wl,-rpath,"$prefix/lib"
cmake -S "$source/tests/library/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DSOURCE_FILE="$program" -DCMAKE_C_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null

# The static programs carry the library; the shared ones load the moved one.
# (grep reads all of its input: with -q it could end the pipe early, and
# pipefail would take the writer's SIGPIPE for a failure.)
nm "$work/pc_static" | grep " T quillet_create$" >/dev/null || fail "pc_static does not carry the library"
ldd "$work/pc_shared" | grep "$prefix/lib/libquillet.so" >/dev/null ||
  fail "pc_shared does not load the installed library"
for exe in "$work/pc_shared" "$work/pc_static" "$work/consumer/render_shared" "$work/consumer/render_static" \
  "$work/embedded"; do
  "$exe" "$song" "$work/got.raw"
  cmp "$work/got.raw" "$work/expected.raw" || fail "$(basename "$exe") renders otherwise than render"
done
echo "the moved library built five ways renders $(($(stat -c %s "$work/expected.raw") / 4)) frames as render does"

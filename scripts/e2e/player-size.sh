#!/usr/bin/env bash
# What takes the bytes of player.exe: its size as built (the "windows"
# preset), its sections, and a link of the same build with a map file that
# shows which parts of the program fill each section (the player, the
# synthesizer and song loader, the song, the C and C++ runtime, the import
# stubs) and the largest functions and data.
#
# Usage: scripts/e2e/player-size.sh [--check] [--size-only] [--skip-missing] [player.exe]
#   --check         exit status 1 when player.exe is larger than 60 KiB (61,440
#                   bytes: 4 KiB of room under the 64 KiB the player must fit in,
#                   so that a change to the synthesizer does not reach the edge)
#   --size-only     the size and the sections only, without the map build
#   --skip-missing  exit status 77 when player.exe does not exist, instead of
#                   building it
#   player.exe      the stripped executable to measure (default build/windows/shell/player.exe,
#                   built with the "windows" preset when missing)
# The map build goes to build/e2e-size. Exit status 0, 1 when a build fails
# (or, with --check, when the executable is too large), 2 bad usage, 77
# skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
triple=x86_64-w64-mingw32
readonly limit=61440

check=0 sizeOnly=0 skipMissing=0 exe=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --check) check=1 ;;
    --size-only) sizeOnly=1 ;;
    --skip-missing) skipMissing=1 ;;
    -*) echo "player-size.sh: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) [ -z "$exe" ] || { echo "player-size.sh: one executable at most (see --help)" >&2; exit 2; }
       exe=$1 ;;
  esac
  shift
done
exe="${exe:-build/windows/shell/player.exe}"
if [ ! -f "$exe" ] && [ "$skipMissing" -eq 1 ]; then
  echo "SKIPPED: $exe does not exist (cmake --preset windows && cmake --build --preset windows)"
  exit 77
fi
if [ ! -f "$exe" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows >/dev/null
fi

bytes=$(stat -c %s "$exe")
# Instructions beyond x86-64's baseline (SSE2), by mnemonic: SSE3, SSSE3,
# SSE4.1 and 4.2, AVX and later (VEX and EVEX encoded, all starting with v),
# FMA, and the bit-manipulation and counting extensions.
beyond=$("$triple-objdump" -d --no-show-raw-insn "$exe" | awk -F'\t' '
  NF >= 2 && $1 ~ /^ +[0-9a-f]+:$/ { split($2, m, " "); print m[1] }' | grep -E -x \
  'v[a-z0-9]+|addsub(ps|pd)|h(add|sub)(ps|pd)|lddqu|movddup|movs[hl]dup|fisttp[sl]?|monitor|mwait|pshufb|ph(add|sub)(w|d|sw)|pmaddubsw|pmulhrsw|psign[bwd]|pabs[bwd]|palignr|blendv?(ps|pd)|pblend(w|vb)|dpp[sd]|extractps|insertps|mpsadbw|movntdqa|packusdw|pcmp(eq|gt)q|pextr[bdq]|pinsr[bdq]|phminposuw|pm(ax|in)(sb|sd|ud|uw)|pmov[sz]x[a-z]+|pmul(dq|ld)|ptest|round(ps|pd|ss|sd)|pcmp[ei]str[im]|crc32[a-z]?|popcnt|lzcnt|tzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|movbe' |
  sort | uniq -c | awk '{ printf "%s%s (%d)", (NR > 1 ? ", " : ""), $2, $1 }' || true)

# With --check, exit status 1 when the executable is larger than the limit or
# needs more than SSE2.
checkLimit() {
  if [ "$check" -eq 1 ] && [ "$bytes" -gt "$limit" ]; then
    echo "FAILED: $exe is $bytes bytes, $((bytes - limit)) more than $limit" >&2
    exit 1
  fi
  if [ "$check" -eq 1 ] && [ -n "$beyond" ]; then
    echo "FAILED: $exe uses instructions beyond SSE2: $beyond" >&2
    exit 1
  fi
}
echo "$exe: $bytes bytes ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }') KiB; limit $limit," \
  "$([ "$bytes" -le "$limit" ] && echo "$((limit - bytes)) to spare" || echo "$((bytes - limit)) over"))"
# The song container's parts: the stream-length table, the event data
# (stream 372), the Samples' bytes (stream 322) and the records' fields; the
# player holds it deflated, as a gzip member.
python3 - data/song.bin <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
lengths = struct.unpack('<388H', data[:776])
rest = sum(lengths) - lengths[372] - lengths[322]
print('song container %s: %d bytes = length table 776 + event data %d + sample bytes %d'
      ' + record fields %d (%d streams)'
      % (sys.argv[1], len(data), lengths[372], lengths[322], rest,
         sum(1 for k, n in enumerate(lengths) if n and k not in (322, 372))))
packer = zlib.compressobj(9, zlib.DEFLATED, 31)
print('deflated (zlib -9, gzip member): about %d bytes' % len(packer.compress(data) + packer.flush()))
EOF
echo
"$triple-size" -A "$exe" | awk 'NR > 2 && NF == 3 { printf "  %-8s %7d\n", $1, $2 }'
echo "DLLs: $("$triple-objdump" -p "$exe" | awk '/DLL Name:/ { printf "%s ", $3 }')"
echo "instructions beyond SSE2: ${beyond:-none}"
echo
if [ "$sizeOnly" -eq 1 ]; then
  checkLimit
  exit 0
fi

# The same build, linked unstripped with a map file.
flags=$(cmake --preset windows -N 2>/dev/null | sed -n 's/^ *CMAKE_EXE_LINKER_FLAGS="\(.*\)"$/\1/p')
flags=${flags:-"-s -static-libgcc -static-libstdc++ -Wl,--gc-sections"}
flags=$(echo "$flags" | sed 's/\(^\| \)-s\( \|$\)/ /')
map="$PWD/build/e2e-size/player.map"
cmake --preset windows -B build/e2e-size -DCMAKE_EXE_LINKER_FLAGS="$flags -Wl,-Map=$map" >/dev/null
cmake --build build/e2e-size --target player >/dev/null

python3 - "$map" <<'EOF'
import re, subprocess, sys
from collections import defaultdict

wanted = {'.text', '.rdata', '.data', '.pdata', '.xdata', '.bss', '.idata', '.CRT', '.tls'}

def origin(path):
    if 'builtin_song' in path: return 'song (data/song.bin, deflated)'
    if 'libquillet_core' in path: return 'synthesizer, song loader, memory'
    if re.search(r'libquillet_(shell|audio|platform)|player\.dir|quillet_(runtime|maths)', path):
        return 'player (shell, audio, platform)'
    if re.search(r'lib(kernel32|user32|dsound|gdi32|advapi32|ntdll|msvcrt)[^(]*\.a\(lib', path):
        return 'import stubs'
    return 'C and C++ runtime'

sizes = defaultdict(lambda: defaultdict(int))
items = []
section = None
pending = None
for line in open(sys.argv[1]):
    line = line.rstrip('\n')
    m = re.match(r'^(\.\S+|/DISCARD/)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)', line)
    if m:
        section = m.group(1) if m.group(1) in wanted else None
        pending = None
        continue
    if re.match(r'^\S', line):
        section = None
        pending = None
        continue
    if section is None:
        continue
    m = re.match(r'^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$', line)
    if m:
        name, size, path = m.group(1), int(m.group(2), 16), m.group(3)
    else:
        m = re.match(r'^ (\S+)$', line)
        if m and not line.startswith(' *'):
            pending = m.group(1)
            continue
        m = re.match(r'^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$', line)
        if not (m and pending):
            continue
        name, size, path = pending, int(m.group(1), 16), m.group(2)
        pending = None
    if size == 0 or name.startswith('*'):
        continue
    sizes[origin(path)][section] += size
    items.append((size, section, name, path))

sections = ['.text', '.rdata', '.data', '.pdata', '.xdata', '.idata', '.bss']
print('bytes by origin and section (map of the unstripped link; .bss takes no file space)')
print('  %-34s' % 'origin' + ''.join('%8s' % s for s in sections) + '%9s' % 'in file')
for who in sorted(sizes, key=lambda w: -sum(v for s, v in sizes[w].items() if s != '.bss')):
    row = sizes[who]
    print('  %-34s' % who + ''.join('%8d' % row.get(s, 0) for s in sections)
          + '%9d' % sum(v for s, v in row.items() if s != '.bss'))

def demangle(names):
    try:
        out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True).stdout
        return out.split('\n')
    except OSError:
        return names

objects = defaultdict(int)
for size, sec, name, path in items:
    if sec != '.bss' and 'libquillet_core' in path:
        objects[re.sub(r'.*\(|\.cpp\.obj\)$', '', path)] += size
print('\nsynthesizer, song loader, memory by source file (in file)')
for source, size in sorted(objects.items(), key=lambda o: -o[1]):
    if size >= 256:
        print('  %6d  %s' % (size, source))

items.sort(reverse=True)
top = [i for i in items if i[1] != '.bss'][:25]
names = demangle([re.sub(r'^\.(text|rdata|data)\$', '', i[2]) for i in top])
print('\nlargest pieces in the file')
for (size, sec, name, path), pretty in zip(top, names):
    where = re.sub(r'.*/', '', path)
    print('  %6d  %-7s %-60.60s %s' % (size, sec, pretty, where))
EOF

checkLimit

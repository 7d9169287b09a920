#!/usr/bin/env bash
# Measures the most memory songc takes for an input: the largest song the
# container holds (the most Synths, the event streams and the sample stream
# full) and inputs of the largest size a song file or a MIDI file may have,
# made of what costs the compiler most per byte (tiny TOML values, empty
# tables, MIDI notes in running status). Prints the peak resident set of each
# (GNU time's %M). A measurement, not a test: it
# fails only when it cannot run.
#
# usage: scripts/measure-input-memory.sh [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
usage() { echo "usage: scripts/measure-input-memory.sh [--build DIR]"; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
songc=$build/tools/songc/songc
[ -x "$songc" ] || { echo "no $songc: build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys
out = sys.argv[1]
most = 16 << 20
# The largest song: 27 Synths of 16 sampler Channels, their scores filling the
# event streams, 65535 bytes of Samples.
parts = ['[[sample]]\nname = "s"\ncoding = "pcm"\nbytes = """\n' + '7f ' * 65535 + '\n"""\n']
for s in range(27):
    parts.append('[[synth]]\n')
    for c in range(16):
        parts.append('[[synth.channel]]\n  [[synth.channel.patch]]\n    [[synth.channel.patch.layer]]\n'
                     '    generator = "sampler"\n    sample = "s"\n')
    parts.append("[synth.score]\ntext = '''\npart 0\n  repeat 700\n    c4/64 d4 e4 f4\n  end\nend\n'''\n")
open(out + '/largest.toml', 'w').write(''.join(parts))
open(out + '/values.toml', 'w').write('x = [' + '0,' * (most // 2 - 10) + '0]\n')
open(out + '/tables.toml', 'w').write('[[sample]]\n' * (most // 11))
body = b'\x00\x90\x3c\x64' + b'\x00\x3c\x64' * (most // 3 - 100) + b'\x00\xff\x2f\x00'
open(out + '/notes.mid', 'wb').write(b'MThd' + struct.pack('>IHHH', 6, 0, 1, 480) + b'MTrk' +
                                     struct.pack('>I', len(body)) + body)
PY

measure() {
  local what=$1; shift
  /usr/bin/time -o "$work/peak" -f %M "$songc" -q -o "$work/out.bin" "$@" >/dev/null 2>&1 || true
  printf '%-62s %5s MB\n' "$what" "$(( $(tail -1 "$work/peak") / 1024 ))"
}
measure "the largest song (27 Synths, full event and sample streams)" "$work/largest.toml"
measure "16 MiB of TOML array values" "$work/values.toml"
measure "16 MiB of empty [[sample]] tables" "$work/tables.toml"
measure "16 MiB of MIDI notes through the default set" --instruments data/instruments/default.toml "$work/notes.mid"

#!/usr/bin/env python3
"""Level and peak of each General MIDI program and drum key, quillet against FluidSynth.

Each program plays the same short phrase (a held three-note chord, then a run
of single notes, all at velocity 100, in the program's usual register), and
each drum key a few hits, rendered with songc --instruments SET + render (at
the set's own level: --midi-level off) and with FluidSynth and its General
MIDI bank. Printed per program: the loudness (RMS) and peak of both in dBFS,
the difference of loudness and the difference of crest factor (peak over
RMS; above 0: quillet's sound is peakier and needs more headroom for the
same loudness). Then the median and spread of the
loudness differences: a set whose differences are all alike is balanced like
FluidSynth's, and the median is how much quieter or louder it is.

  scripts/midi-programs.py [--build build/release] [--instruments default] [--programs 0-127] [--drums]
                        [--fluid-cache DIR]
"""
import argparse
import concurrent.futures
import importlib.machinery
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import types

here = os.path.dirname(os.path.abspath(__file__))
_loader = importlib.machinery.SourceFileLoader("midi_balance", os.path.join(here, "midi-balance.py"))
mb = types.ModuleType(_loader.name)
mb.__file__ = _loader.path
_loader.exec_module(mb)

PPQ = 480  # at 120 beats a minute: 960 ticks a second


def smf(events):
    """A format 0 file of (tick, bytes) events."""
    body, last = bytearray(), 0
    for tick, ev in sorted(events, key=lambda e: e[0]):
        body += mb.write_varint(tick - last) + ev
        last = tick
    body += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(body)) + body


def register(program):
    if 32 <= program <= 39 or program in (43, 58, 67, 70):
        return 36  # basses
    if program in (8, 9, 10, 72, 79, 112):
        return 72  # high voices
    return 60


def program_phrase(program):
    root, ev = register(program), [(0, bytes([0xC0, program]))]
    for n in (0, 4, 7):  # a chord, held a second
        ev += [(0, bytes([0x90, root + n, 100])), (960, bytes([0x80, root + n, 0]))]
    for i, n in enumerate((0, 2, 4, 5, 7, 9, 11, 12)):  # a run of quarter seconds
        t = 1200 + i * 240
        ev += [(t, bytes([0x90, root + n, 100])), (t + 220, bytes([0x80, root + n, 0]))]
    ev.append((1200 + 8 * 240 + 960, bytes([0xB0, 123, 0])))
    return smf(ev)


def drum_phrase(key):
    ev = []
    for i in range(4):
        ev += [(i * 480, bytes([0x99, key, 100])), (i * 480 + 120, bytes([0x89, key, 0]))]
    ev.append((4 * 480 + 960, bytes([0xB9, 123, 0])))
    return smf(ev)


def measure(build, instruments, work, name, data):
    mid = os.path.join(work, name + ".mid")
    with open(mid, "wb") as f:
        f.write(data)
    q, fl = os.path.join(work, name + ".q.wav"), os.path.join(work, name + ".f.wav")
    song = q[:-4] + ".bin"
    # At the set's own level: a file's chosen level would move each phrase by its own gain.
    subprocess.run([os.path.join(build, "tools/songc/songc"), "-q", "--midi-level", "off", "--instruments", instruments,
                    mid, "-o", song],
                   check=True, stderr=subprocess.DEVNULL)
    subprocess.run([os.path.join(build, "tools/render/render"), song, "-o", q], check=True, stderr=subprocess.DEVNULL)
    mb.render_fluidsynth(mid, fl)
    return mb.levels(q)[1:3], mb.levels(fl)[1:3]


def parse_range(text):
    out = []
    for part in text.split(","):
        a, _, b = part.partition("-")
        out += range(int(a), int(b or a) + 1)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--instruments", default="default", help="the instrument set (default: default)")
    parser.add_argument("--programs", default="0-127", help="programs to measure, e.g. 0-7,24 (default 0-127)")
    parser.add_argument("--drums", action="store_true", help="measure the drum keys 35-81 instead")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--fluid-cache", help="keep FluidSynth's renders in this folder and reuse them")
    args = parser.parse_args()
    mb.ensure_fluidsynth()
    if args.fluid_cache:
        os.makedirs(args.fluid_cache, exist_ok=True)
        mb.fluid_cache = args.fluid_cache
    work = tempfile.mkdtemp(prefix="midi-programs.")
    cases = ([(f"key{k}", drum_phrase(k)) for k in range(35, 82)] if args.drums else
             [(f"program{p}", program_phrase(p)) for p in parse_range(args.programs)])
    diffs = []
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = [(name, pool.submit(measure, args.build, args.instruments, work, name, data)) for name, data in cases]
            print("  case        quillet RMS  peak   fluidsynth RMS  peak   loudness  crest (dB)")
            for name, job in jobs:
                (rq, pq), (rf, pf) = job.result()
                if math.isinf(rq) or math.isinf(rf):
                    print(f"  {name:10s}  silent in one of the two")
                    continue
                d = rq - rf
                diffs.append(d)
                print(f"  {name:10s} {rq:8.1f} {pq:7.1f} {rf:12.1f} {pf:7.1f} {d:+9.1f} {(pq - rq) - (pf - rf):+7.1f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if diffs:
        print(f"loudness difference: median {statistics.median(diffs):+.1f} dB, "
              f"from {min(diffs):+.1f} to {max(diffs):+.1f} dB over {len(diffs)} cases")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Render speed of General MIDI pieces: quillet against FluidSynth, side by side in one run.

Each MIDI file is imported once with songc --instruments default (timed on its
own), then rendered to WAV by the render tool and by FluidSynth with its
General MIDI bank (FluidR3_GM, Debian's fluid-soundfont-gm; its defaults:
reverb and chorus on), in turns, --runs times. Printed per piece and for all
of them: the median seconds of each, the audio's length, both real-time
factors and their ratio (how many times faster than FluidSynth the render
is, each per second of its own output, since the two end a piece's tail at
different points), and the same with songc's time added to the render's. A measurement, not a test.

  scripts/measure-midi-speed.py [--build build/release] [--runs 5] FILE.mid|FOLDER ...
"""
import argparse
import importlib.machinery
import os
import statistics
import subprocess
import sys
import tempfile
import time
import types

# FluidSynth, its bank and how to get them: as midi-balance.py has them.
_loader = importlib.machinery.SourceFileLoader(
    "midi_balance", os.path.join(os.path.dirname(os.path.abspath(__file__)), "midi-balance.py"))
_balance = types.ModuleType(_loader.name)
_balance.__file__ = _loader.path
_loader.exec_module(_balance)
SOUNDFONT = _balance.SOUNDFONT


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def wav_seconds(path):
    # 16-bit stereo at 44100 Hz after a 44-byte header, as both write it.
    return (os.path.getsize(path) - 44) / 4 / 44100


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("inputs", nargs="+", help="MIDI files or folders of them")
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--runs", type=int, default=5, help="renders of each piece by each (default 5)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    _balance.ensure_fluidsynth("measure-midi-speed")
    paths = []
    for item in args.inputs:
        if os.path.isdir(item):
            paths += sorted(os.path.join(item, f) for f in os.listdir(item) if f.lower().endswith((".mid", ".midi")))
        elif os.path.isfile(item):
            paths.append(item)
        else:
            sys.exit(f"measure-midi-speed: {item}: no such file or folder")
    songc = os.path.join(args.build, "tools/songc/songc")
    render = os.path.join(args.build, "tools/render/render")
    for tool in (songc, render):
        if not os.access(tool, os.X_OK):
            sys.exit(f"measure-midi-speed: {tool}: not built (cmake --build --preset release)")

    totals = {"songc": 0.0, "render": 0.0, "fluidsynth": 0.0, "seconds": 0.0, "fluid seconds": 0.0}
    print(f"median of {args.runs} runs in turns; x real time, and render's speed over FluidSynth's")
    print(f"{'piece':<28}{'audio s':>9}{'songc s':>9}{'render s':>10}{'fluid s':>9}{'render':>8}{'fluid':>8}"
          f"{'ratio':>7}{'+songc':>8}")
    with tempfile.TemporaryDirectory(prefix="quillet-midi-speed.") as work:
        for path in paths:
            name = os.path.splitext(os.path.basename(path))[0]
            song = os.path.join(work, name + ".bin")
            ours, theirs = os.path.join(work, name + ".q.wav"), os.path.join(work, name + ".f.wav")
            import_time = timed([songc, "-q", "--instruments", "default", path, "-o", song])
            renders, fluids = [], []
            for _ in range(args.runs):
                renders.append(timed([render, song, "-o", ours]))
                fluids.append(timed(["fluidsynth", "-ni", "-q", "-r", "44100", "-T", "wav", "-O", "s16", "-F",
                                     theirs, SOUNDFONT, path]))
            r, f = statistics.median(renders), statistics.median(fluids)
            seconds, fluid_seconds = wav_seconds(ours), wav_seconds(theirs)
            totals["songc"] += import_time
            totals["render"] += r
            totals["fluidsynth"] += f
            totals["seconds"] += seconds
            totals["fluid seconds"] += fluid_seconds
            print(row(name[:27], seconds, fluid_seconds, import_time, r, f))
    print(row("all", totals["seconds"], totals["fluid seconds"], totals["songc"], totals["render"],
              totals["fluidsynth"]))


def row(name, seconds, fluid_seconds, import_time, render_time, fluid_time):
    ours, theirs = seconds / render_time, fluid_seconds / fluid_time
    with_songc = seconds / (render_time + import_time)
    return (f"{name:<28}{seconds:>9.1f}{import_time:>9.3f}{render_time:>10.3f}{fluid_time:>9.3f}{ours:>8.1f}"
            f"{theirs:>8.1f}{ours / theirs:>7.2f}{with_songc / theirs:>8.2f}")


if __name__ == "__main__":
    main()

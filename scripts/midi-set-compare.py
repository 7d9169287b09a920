#!/usr/bin/env python3
"""What a change to an instrument set does to each General MIDI program: sound and cost, before against after.

Each program plays midi-programs.py's phrase (--drums: each drum key its hits),
imported with songc --instruments BEFORE and --instruments AFTER and rendered.
Printed per case, listening by numbers:
  level   RMS of AFTER minus BEFORE, dB;
  peak    peak of AFTER minus BEFORE, dB;
  bands   the largest difference of the octave bands (63 Hz to 16 kHz, each
          relative to the whole) among the bands within 40 dB of the loudest;
  env     the mean and largest difference of the 20 ms loudness envelope, dB,
          over the frames up to the last note-off where either render is
          within 40 dB of its loudest (the tail is the next column);
  tail    seconds from the phrase's last note-off until the sound stays 60 dB
          below its loudest 20 ms, BEFORE -> AFTER (and FluidSynth's, --fluid);
  cost    with --cost, callgrind's instruction count of the render, millions,
          BEFORE -> AFTER, less that of a phrase without notes (loading the
          song, rendering silence): deterministic, whatever the load; needs
          valgrind.
FluidSynth's tail is measured with its reverb and chorus off, its release alone.
Cases whose renders are the same to the byte are marked "same".
With --pieces, whole MIDI files are compared instead: level, peak, samples
at full scale, (--cost) instructions and (--time N) the render's wall time,
the median of N renders of each set in turns, per piece and in all.
A measurement, not a test.

  scripts/midi-set-compare.py --before OLD.toml [--after default] [--programs 0-127] [--drums] [--cost] [--fluid]
  scripts/midi-set-compare.py --before OLD.toml [--after default] [--cost] [--time 5] --pieces FILE.mid|FOLDER ...
"""
import argparse
import array
import concurrent.futures
import importlib.machinery
import math
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time
import types

here = os.path.dirname(os.path.abspath(__file__))


def load(name, file):
    loader = importlib.machinery.SourceFileLoader(name, os.path.join(here, file))
    module = types.ModuleType(loader.name)
    module.__file__ = loader.path
    loader.exec_module(module)
    return module


mp = load("midi_programs", "midi-programs.py")
mb = mp.mb

BANDS = [63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]
FRAME = 882  # 20 ms at 44100 Hz
PROGRAM_LAST_OFF = (1200 + 7 * 240 + 220) / 960.0  # seconds: the phrase's last note-off
DRUM_LAST_OFF = (3 * 480 + 120) / 960.0


def mono(wav):
    samples = array.array("h")
    with open(wav, "rb") as f:
        f.seek(44)
        samples.frombytes(f.read())
    return [(samples[i] + samples[i + 1]) * 0.5 for i in range(0, len(samples) - 1, 2)]


def envelope(signal):
    out = []
    for start in range(0, len(signal), FRAME):
        chunk = signal[start:start + FRAME]
        energy = sum(x * x for x in chunk) / max(1, len(chunk))
        out.append(10 * math.log10(energy / (32768.0 ** 2)) if energy > 0 else -200.0)
    return out


def band_levels(wav):
    """Level of each octave band in dB, relative to the whole render's RMS."""
    _, whole, _, _ = mb.levels(wav)
    levels = []
    for centre in BANDS:
        low, high = centre / math.sqrt(2), min(centre * math.sqrt(2), 21000)
        stats = subprocess.run(["sox", wav, "-n", "sinc", f"{low:.0f}-{high:.0f}", "stats"], check=True,
                               capture_output=True, text=True).stderr
        match = re.search(r"RMS lev dB\s+(\S+)", stats)
        value = float(match.group(1)) if match and match.group(1) not in ("-inf", "inf") else -200.0
        levels.append(value - whole)
    return levels


def tail_seconds(env, last_off):
    loudest = max(env)
    quiet = [i for i, level in enumerate(env) if level > loudest - 60]
    end = (quiet[-1] + 1) * FRAME / 44100.0 if quiet else 0.0
    return max(0.0, end - last_off)


def callgrind(command):
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                         capture_output=True, text=True)
    match = re.search(r"Collected : (\d+)", run.stderr)
    return int(match.group(1)) / 1e6 if match else float("nan")


def render(build, instruments, mid, wav, cost):
    song = wav[:-4] + ".bin"
    subprocess.run([os.path.join(build, "tools/songc/songc"), "-q", "--instruments", instruments, mid, "-o", song],
                   check=True, stderr=subprocess.DEVNULL)
    command = [os.path.join(build, "tools/render/render"), song, "-o", wav]
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
    return callgrind(command[:-2] + ["-o", os.devnull]) if cost else None


def measure(args, work, name, data, last_off):
    mid = os.path.join(work, name + ".mid")
    with open(mid, "wb") as f:
        f.write(data)
    before, after = os.path.join(work, name + ".b.wav"), os.path.join(work, name + ".a.wav")
    cost_b = render(args.build, args.before, mid, before, args.cost)
    cost_a = render(args.build, args.after, mid, after, args.cost)
    if args.cost:
        cost_b, cost_a = cost_b - args.fixed[0], cost_a - args.fixed[1]
    with open(before, "rb") as f1, open(after, "rb") as f2:
        same = f1.read() == f2.read()
    lb, la = mb.levels(before), mb.levels(after)
    eb, ea = envelope(mono(before)), envelope(mono(after))
    n = max(len(eb), len(ea))
    eb += [-200.0] * (n - len(eb))
    ea += [-200.0] * (n - len(ea))
    floor_b, floor_a = max(eb) - 40, max(ea) - 40
    body = int(last_off * 44100 / FRAME)
    diffs = [abs(a - b) for a, b in list(zip(eb, ea))[:body] if a > floor_a or b > floor_b]
    bb, ba = band_levels(before), band_levels(after)
    top = max(max(bb), max(ba))
    band_diff = max((abs(a - b) for a, b in zip(bb, ba) if max(a, b) > top - 40), default=0.0)
    result = {
        "same": same, "level": la[1] - lb[1], "peak": la[2] - lb[2], "full": la[3],
        "bands": band_diff, "env mean": sum(diffs) / max(1, len(diffs)), "env max": max(diffs, default=0.0),
        "tail": (tail_seconds(eb, last_off), tail_seconds(ea, last_off)), "cost": (cost_b, cost_a),
    }
    if args.fluid:
        fluid = os.path.join(work, name + ".f.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-r", "44100", "-T", "wav", "-O", "s16",
                        "-F", fluid, mb.SOUNDFONT, mid], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        result["fluid tail"] = tail_seconds(envelope(mono(fluid)), last_off)
    for path in (before, after):
        os.remove(path)
    return result


def measure_piece(args, work, path):
    name = os.path.splitext(os.path.basename(path))[0]
    before, after = os.path.join(work, name + ".b.wav"), os.path.join(work, name + ".a.wav")
    cost_b = render(args.build, args.before, path, before, args.cost)
    cost_a = render(args.build, args.after, path, after, args.cost)
    lb, la = mb.levels(before), mb.levels(after)
    seconds = (os.path.getsize(after) - 44) / 4 / 44100
    times = ([], [])
    for _ in range(args.time):
        for i, wav in enumerate((before, after)):
            start = time.perf_counter()
            subprocess.run([os.path.join(args.build, "tools/render/render"), wav[:-4] + ".bin", "-o", wav], check=True,
                           stderr=subprocess.DEVNULL)
            times[i].append(time.perf_counter() - start)
    for wav in (before, after):
        os.remove(wav)
    medians = tuple(statistics.median(t) if t else None for t in times)
    return lb, la, (cost_b, cost_a), seconds, medians


def compare_pieces(args, work):
    paths = []
    for item in args.pieces:
        paths += (sorted(os.path.join(item, f) for f in os.listdir(item) if f.lower().endswith((".mid", ".midi")))
                  if os.path.isdir(item) else [item])
    total_b = total_a = time_b = time_a = 0.0
    # Timed renders run one at a time.
    with concurrent.futures.ThreadPoolExecutor(1 if args.time else args.jobs) as pool:
        jobs = [(p, pool.submit(measure_piece, args, work, p)) for p in paths]
        print("  piece                        RMS dBFS before -> after   peak before -> after  full"
              + ("   cost M before -> after" if args.cost else "") + ("   render s before -> after" if args.time else ""))
        for path, job in jobs:
            lb, la, (b, a), seconds, (tb, ta) = job.result()
            line = (f"  {os.path.basename(path)[:28]:28s} {lb[1]:7.2f} -> {la[1]:7.2f} ({la[1] - lb[1]:+5.2f})"
                    f" {lb[2]:6.2f} -> {la[2]:6.2f} {la[3]:5d}")
            if args.cost:
                total_b, total_a = total_b + b, total_a + a
                line += f"   {b:8.0f} -> {a:8.0f} ({a / b:4.2f}; {a / seconds:5.1f} M per second)"
            if args.time:
                time_b, time_a = time_b + tb, time_a + ta
                line += f"   {tb:6.3f} -> {ta:6.3f} ({ta / tb:4.2f})"
            print(line)
    if args.cost and total_b > 0:
        print(f"instructions in all: {total_b:.0f} M -> {total_a:.0f} M ({total_a / total_b:.2f})")
    if args.time and time_b > 0:
        print(f"render time in all: {time_b:.3f} s -> {time_a:.3f} s ({time_a / time_b:.2f}), medians of {args.time}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--before", required=True, help="the set before: a name or a song file")
    parser.add_argument("--after", default="default", help="the set after (default: default)")
    parser.add_argument("--programs", default="0-127", help="programs to compare, e.g. 0-7,24 (default 0-127)")
    parser.add_argument("--drums", action="store_true", help="compare the drum keys 35-81 instead")
    parser.add_argument("--cost", action="store_true", help="count the renders' instructions with callgrind")
    parser.add_argument("--fluid", action="store_true", help="give FluidSynth's tail too")
    parser.add_argument("--pieces", nargs="+", metavar="MIDI", help="compare these MIDI files (or folders) instead")
    parser.add_argument("--time", type=int, default=0, metavar="N",
                        help="with --pieces: time N renders of each set in turns (default 0: none)")
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    if args.pieces:
        work = tempfile.mkdtemp(prefix="midi-set-compare.")
        try:
            compare_pieces(args, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    if args.fluid:
        mb.ensure_fluidsynth("midi-set-compare")
    if args.cost and shutil.which("valgrind") is None:
        parser.error("--cost needs valgrind (scripts/deps.sh measure)")
    cases = ([(f"key{k}", mp.drum_phrase(k), DRUM_LAST_OFF) for k in range(35, 82)] if args.drums else
             [(f"program{p}", mp.program_phrase(p), PROGRAM_LAST_OFF) for p in mp.parse_range(args.programs)])
    work = tempfile.mkdtemp(prefix="midi-set-compare.")
    total_b = total_a = 0.0
    try:
        if args.cost:
            # What every render costs without a note: subtracted from each case.
            silent = os.path.join(work, "silent.mid")
            with open(silent, "wb") as f:
                f.write(mp.smf([(0, bytes([0xC0, 0])), (4000, bytes([0xB0, 123, 0]))]))
            args.fixed = [render(args.build, s, silent, os.path.join(work, f"silent{i}.wav"), True)
                          for i, s in enumerate((args.before, args.after))]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            jobs = [(name, pool.submit(measure, args, work, name, data, off)) for name, data, off in cases]
            print("  case        level   peak  bands  env mean/max    tail s before -> after"
                  + ("  fluid" if args.fluid else "") + ("   cost M before -> after" if args.cost else ""))
            for name, job in jobs:
                r = job.result()
                line = f"  {name:10s}"
                if r["same"]:
                    line += "  same" + " " * 30
                else:
                    line += (f" {r['level']:+6.2f} {r['peak']:+6.2f} {r['bands']:6.2f} {r['env mean']:6.2f}/"
                             f"{r['env max']:5.1f}")
                line += f"    {r['tail'][0]:6.2f} -> {r['tail'][1]:5.2f}"
                if args.fluid:
                    line += f"  {r['fluid tail']:5.2f}"
                if args.cost:
                    b, a = r["cost"]
                    total_b, total_a = total_b + b, total_a + a
                    line += f"   {b:8.1f} -> {a:8.1f} ({a / b:4.2f})"
                if r["full"]:
                    line += f"  {r['full']} samples at full scale"
                print(line)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if args.cost and total_b > 0:
        print(f"instructions in all: {total_b:.0f} M -> {total_a:.0f} M ({total_a / total_b:.2f})")


if __name__ == "__main__":
    main()

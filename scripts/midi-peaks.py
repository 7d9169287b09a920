#!/usr/bin/env python3
"""The file level's peak estimate against the peak rendered, per MIDI file.

songc chooses a MIDI file's level from an estimate of the peak its notes reach
at 0 dB (--midi-level auto). For each file this renders it twice with songc
--instruments default + render: at 0 dB, where the estimate is compared with
the peak measured (the estimate's overshoot, in dB: above 0 it is safe), and at
the level songc chooses, where the peak must stay below -0.5 dBFS with no
sample at full scale. Prints a row per file and, over all files, the median
and the range of the overshoot and the highest peak at the chosen level.

  scripts/midi-peaks.py [--build build/release] [--jobs N] FILE.mid|FOLDER ...

Exit 1 when a file renders above -0.5 dBFS or reaches full scale at its chosen
level (or cannot be rendered).
"""
import argparse
import array
import concurrent.futures
import os
import shutil
import statistics
import subprocess
import sys
import importlib.machinery
import tempfile

PEAK_LIMIT_DB = -0.5


# The files given, as midi-balance.py takes them.
midi_balance = importlib.machinery.SourceFileLoader(
    "midi_balance", os.path.join(os.path.dirname(os.path.abspath(__file__)), "midi-balance.py")).load_module()


def peak_of(wav):
    """The highest sample magnitude in dBFS (full scale 32768) and the samples at full scale."""
    with open(wav, "rb") as f:
        data = f.read()
    # The WAV's data chunk: render writes 16-bit PCM.
    pos = 12
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        if kind == b"data":
            break
        pos += 8 + size + (size & 1)
    samples = array.array("h")
    samples.frombytes(data[pos + 8:pos + 8 + (min(size, len(data) - pos - 8) & ~1)])
    if sys.byteorder != "little":
        samples.byteswap()
    most = max((abs(s) for s in samples), default=0)
    full = samples.count(32767) + samples.count(-32767) + samples.count(-32768)
    import math
    return (20 * math.log10(most / 32768) if most else float("-inf")), full


def render(build, mid, wav, level):
    song = wav[:-4] + ".bin"
    compiled = subprocess.run([os.path.join(build, "tools/songc/songc"), "--midi-level", level, "--instruments",
                               "default", mid, "-o", song], capture_output=True, text=True)
    if compiled.returncode != 0:
        raise RuntimeError(f"{mid}: songc failed: {compiled.stderr.strip()}")
    subprocess.run([os.path.join(build, "tools/render/render"), "-q", song, "-o", wav], check=True,
                   stderr=subprocess.DEVNULL)
    line = next((line for line in compiled.stderr.splitlines() if line.startswith("level ")), "")
    return line


def measure(build, work, path):
    name = os.path.splitext(os.path.basename(path))[0]
    base = os.path.join(work, name)
    line = render(build, path, base + ".auto.wav", "auto")
    # "level +3.3 dB (chosen[, held down by the peaks]; estimated peak -9.1 dBFS at 0 dB)"
    words = line.split()
    gain = float(words[1])
    estimate = float(words[words.index("peak") + 1])
    limited = "held down" in line
    chosen_peak, full = peak_of(base + ".auto.wav")
    render(build, path, base + ".zero.wav", "0")
    zero_peak, _ = peak_of(base + ".zero.wav")
    for suffix in (".auto.wav", ".auto.bin", ".zero.wav", ".zero.bin"):
        os.remove(base + suffix)
    return name, estimate, zero_peak, gain, limited, chosen_peak, full


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("inputs", nargs="+", help="MIDI files or folders of them")
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    paths = midi_balance.midi_files(args.inputs)
    work = tempfile.mkdtemp(prefix="midi-peaks.")
    try:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            rows = list(pool.map(lambda p: measure(args.build, work, p), paths))
    except (RuntimeError, subprocess.CalledProcessError) as e:
        print(f"midi-peaks: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("piece                            estimate  measured  overshoot    level  peak at level  full scale")
    print("                                 (dBFS at 0 dB)         (dB)     (dB)      (dBFS)")
    bad = 0
    for name, estimate, zero_peak, gain, limited, chosen_peak, full in rows:
        flag = ""
        if chosen_peak >= PEAK_LIMIT_DB or full:
            flag = "  CLIPS"
            bad += 1
        print(f"{name[:32]:32s} {estimate:8.1f} {zero_peak:9.1f} {estimate - zero_peak:+10.1f} {gain:+8.1f}"
              f"{'*' if limited else ' '} {chosen_peak:10.2f} {full:11d}{flag}")
    if rows:
        over = [r[1] - r[2] for r in rows]
        print(f"{len(rows)} pieces: overshoot median {statistics.median(over):+.1f} dB, from {min(over):+.1f} to "
              f"{max(over):+.1f} dB; highest peak at the chosen level {max(r[5] for r in rows):.2f} dBFS; "
              f"{sum(r[4] for r in rows)} held down (*); {bad} above {PEAK_LIMIT_DB} dBFS or at full scale")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

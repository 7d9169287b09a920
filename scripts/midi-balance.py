#!/usr/bin/env python3
"""Mix balance, levels and speed of MIDI files rendered by quillet against FluidSynth.

For each MIDI file: the whole file and each MIDI channel alone are rendered with
songc --instruments default + render, and with FluidSynth and its General MIDI
bank (FluidR3_GM, Debian's fluid-soundfont-gm). Each channel's level relative to
the mix (its energy over the mix's, in dB) is printed for both, with the
difference; then the mix's loudness (RMS), peak and samples at full scale, and
the median and worst difference of the piece. With --speed, songc plus render
and FluidSynth render each whole file to WAV one after the other in the same
run, and the times are compared.

FluidSynth is a measuring tool only: when it is missing, scripts/deps.sh measure
installs the Debian packages fluidsynth and fluid-soundfont-gm (as root) or names
them. FluidSynth renders with its defaults (reverb and chorus on, gain 0.2).

  scripts/midi-balance.py [--build build/release] [--jobs N] [--speed] [--mix-only] [--fluid-cache DIR]
                          FILE.mid|FOLDER ...
"""
import argparse
import concurrent.futures
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"


def ensure_fluidsynth(tool="midi-balance"):
    """FluidSynth and its bank, for this script and the others that measure
    against it; `tool` names the script in the message when they are missing."""
    if shutil.which("fluidsynth") and os.path.exists(SOUNDFONT):
        return
    # scripts/deps.sh installs them as root, and otherwise names them.
    deps = os.path.join(os.path.dirname(os.path.abspath(__file__)), "deps.sh")
    if subprocess.run([deps, "measure"]).returncode != 0:
        sys.exit(tool + ": FluidSynth and its General MIDI bank are needed to measure")


# --- Standard MIDI Files: just enough to keep one channel's messages --------

def read_varint(data, pos):
    value = 0
    while True:
        b = data[pos]
        pos += 1
        value = value << 7 | (b & 0x7F)
        if not b & 0x80:
            return value, pos


def write_varint(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def parse_smf(data):
    """Header bytes and, per track, a list of (tick, channel or None, event bytes)."""
    if data[:4] != b"MThd":
        raise ValueError("not a Standard MIDI File")
    length = struct.unpack(">I", data[4:8])[0]
    header = data[:8 + length]
    pos = 8 + length
    tracks = []
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body, pos = data[pos + 8:pos + 8 + size], pos + 8 + size
        if kind != b"MTrk":
            continue
        events, p, tick, running = [], 0, 0, 0
        while p < len(body):
            delta, p = read_varint(body, p)
            tick += delta
            status = body[p]
            if status < 0x80:
                status = running
            else:
                p += 1
            if status == 0xFF:
                start = p - 1
                p += 1
                n, p = read_varint(body, p)
                p += n
                events.append((tick, None, bytes([0xFF]) + body[start + 1:p]))
                if body[start + 1] == 0x2F:
                    break
                continue
            if status in (0xF0, 0xF7):
                start = p
                n, p = read_varint(body, p)
                p += n
                events.append((tick, None, bytes([status]) + body[start:p]))
                continue
            running = status
            size = 1 if status >> 4 in (0xC, 0xD) else 2
            events.append((tick, status & 0x0F, bytes([status]) + body[p:p + size]))
            p += size
        tracks.append(events)
    return header, tracks


def channels_with_notes(tracks):
    found = {}
    for events in tracks:
        for _, channel, ev in events:
            if channel is not None and ev[0] >> 4 == 0x9 and len(ev) > 2 and ev[2] > 0:
                found[channel] = found.get(channel, 0) + 1
    return found


def programs_of(tracks, channel):
    programs = []
    for events in tracks:
        for tick, c, ev in events:
            if c == channel and ev[0] >> 4 == 0xC:
                programs.append((tick, ev[1]))
    programs.sort()
    seen = []
    for _, p in programs:
        if p not in seen:
            seen.append(p)
    return seen


def keep_channel(header, tracks, keep):
    """The file with the channel messages of `keep` alone (meta and SysEx events stay)."""
    out = bytearray(header)
    for events in tracks:
        body, last = bytearray(), 0
        for tick, channel, ev in events:
            if channel is not None and channel != keep:
                continue
            body += write_varint(tick - last) + ev
            last = tick
        if not body.endswith(b"\xFF\x2F\x00"):
            body += b"\x00\xFF\x2F\x00"
        out += b"MTrk" + struct.pack(">I", len(body)) + body
    return bytes(out)


# --- Rendering and levels -------------------------------------------------

def render_quillet(build, mid, wav, level="auto"):
    """Renders `mid` at songc's --midi-level `level`; returns the level line of songc's report."""
    song = wav[:-4] + ".bin"
    compiled = subprocess.run([os.path.join(build, "tools/songc/songc"), "--midi-level", level, "--instruments",
                               "default", mid, "-o", song], check=True, capture_output=True, text=True)
    subprocess.run([os.path.join(build, "tools/render/render"), song, "-o", wav], check=True,
                   stderr=subprocess.DEVNULL)
    return next((line for line in compiled.stderr.splitlines() if line.startswith("level ")), "")


def level_db(line):
    """The gain in dB of songc's level line ("level +3.5 dB (...)")."""
    return line.split()[1] if line else "off"


# A folder of FluidSynth's renders, kept by the content of the MIDI file they
# render (--fluid-cache): its renders of a file never change, and they take
# most of a measurement's time.
fluid_cache = None


def render_fluidsynth(mid, wav):
    kept = None
    if fluid_cache:
        import hashlib
        with open(mid, "rb") as f:
            digest = hashlib.sha256(f.read() + SOUNDFONT.encode()).hexdigest()
        kept = os.path.join(fluid_cache, digest + ".wav")
        if os.path.exists(kept):
            shutil.copyfile(kept, wav)
            return
    subprocess.run(["fluidsynth", "-ni", "-q", "-r", "44100", "-T", "wav", "-O", "s16", "-F", wav, SOUNDFONT, mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if kept:
        # Written under a name of its own, then renamed: a render cut short
        # never stands in the cache.
        partial = f"{kept}.{os.getpid()}.{threading.get_ident()}"
        shutil.copyfile(wav, partial)
        os.replace(partial, kept)


def levels(wav):
    """Energy (mean square of both channels times seconds, full scale 1), RMS dBFS, peak dBFS, samples at
    full scale."""
    import array
    import math
    stats = subprocess.run(["sox", wav, "-n", "stats"], check=True, capture_output=True, text=True).stderr
    values = {}
    for line in stats.splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[0] in ("RMS", "Pk", "Length"):
            try:
                values[" ".join(parts[:2])] = float(parts[3] if parts[0] != "Length" else parts[2])
            except (ValueError, IndexError):
                values[" ".join(parts[:2])] = float("-inf")
    rms, peak, seconds = values.get("RMS lev", float("-inf")), values.get("Pk lev", float("-inf")), values.get(
        "Length s", 0.0)
    samples = array.array("h")
    with open(wav, "rb") as f:
        f.seek(44)
        samples.frombytes(f.read())
    full = samples.count(32767) + samples.count(-32767) + samples.count(-32768)
    energy = 10 ** (rms / 10) * seconds if rms != float("-inf") else 0.0
    return energy, rms, peak, full


def relative(energy, mix):
    import math
    return 10 * math.log10(energy / mix) if energy > 0 and mix > 0 else float("-inf")


def measure_piece(path, build, work, pool, level="auto", mix_only=False):
    data = open(path, "rb").read()
    header, tracks = parse_smf(data)
    name = os.path.splitext(os.path.basename(path))[0]
    channels = sorted(channels_with_notes(tracks))
    jobs = {}
    mixes = {"mix": path}
    # The channels alone play at the level songc chose for the whole file, so
    # that their levels relative to the mix are the mix's.
    base = os.path.join(work, f"{name}.mix")
    level_line = render_quillet(build, path, base + ".q.wav", level)
    jobs[("mix", "q")] = pool.submit(levels, base + ".q.wav")
    for c in [] if mix_only else channels:
        part = os.path.join(work, f"{name}.ch{c + 1}.mid")
        with open(part, "wb") as f:
            f.write(keep_channel(header, tracks, c))
        mixes[c] = part
    for key, mid in mixes.items():
        base = os.path.join(work, f"{name}.{key if key == 'mix' else 'ch%d' % (key + 1)}")
        if key != "mix":
            jobs[(key, "q")] = pool.submit(
                lambda m=mid, w=base + ".q.wav": (render_quillet(build, m, w, level_db(level_line)), levels(w))[1])
        jobs[(key, "f")] = pool.submit(lambda m=mid, w=base + ".f.wav": (render_fluidsynth(m, w), levels(w))[1])
    result = {k: j.result() for k, j in jobs.items()}
    rows = []
    for c in [] if mix_only else channels:
        q = relative(result[(c, "q")][0], result[("mix", "q")][0])
        f = relative(result[(c, "f")][0], result[("mix", "f")][0])
        rows.append((c, programs_of(tracks, c), q, f, q - f))
    return name, rows, result[("mix", "q")], result[("mix", "f")], level_line


def speed(paths, build, work):
    """songc + render against FluidSynth, each piece in turn, in one run."""
    ours = theirs = 0.0
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0]
        start = time.perf_counter()
        render_quillet(build, path, os.path.join(work, name + ".speed.q.wav"))
        ours += time.perf_counter() - start
        start = time.perf_counter()
        render_fluidsynth(path, os.path.join(work, name + ".speed.f.wav"))
        theirs += time.perf_counter() - start
    return ours, theirs


def midi_files(inputs):
    """The MIDI files given: each file as it is, each folder's .mid, .midi and
    .smf files in name order."""
    paths = []
    for given in inputs:
        if os.path.isdir(given):
            paths += sorted(os.path.join(given, f) for f in os.listdir(given)
                            if f.lower().endswith((".mid", ".midi", ".smf")))
        else:
            paths.append(given)
    return paths


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("inputs", nargs="+", help="MIDI files or folders of them")
    parser.add_argument("--build", default="build/release", help="the build folder (default build/release)")
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2))
    parser.add_argument("--speed", action="store_true", help="also time songc + render against FluidSynth")
    parser.add_argument("--keep", help="keep the renders in this folder")
    parser.add_argument("--midi-level", default="auto", help="songc's --midi-level for the mix (default auto)")
    parser.add_argument("--mix-only", action="store_true", help="levels of the whole mix only, no balance")
    parser.add_argument("--fluid-cache", help="keep FluidSynth's renders in this folder and reuse them (not with "
                        "--speed's timing, which always renders)")
    args = parser.parse_args()
    global fluid_cache
    if args.fluid_cache:
        os.makedirs(args.fluid_cache, exist_ok=True)
        fluid_cache = args.fluid_cache
    ensure_fluidsynth()
    paths = midi_files(args.inputs)
    work = args.keep or tempfile.mkdtemp(prefix="midi-balance.")
    os.makedirs(work, exist_ok=True)
    all_diffs = []
    worst_piece = []
    loudness = []  # (quillet's mix RMS against FluidSynth's, in dB; piece)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for path in paths:
            name, rows, q, f, level_line = measure_piece(path, args.build, work, pool, args.midi_level, args.mix_only)
            print(f"{name}")
            print("  chan programs            quillet  fluidsynth  difference (dB, level relative to the mix)")
            diffs = []
            for c, programs, rq, rf, d in rows:
                progs = "drums" if c == 9 else ",".join(str(p) for p in programs) or "0"
                print(f"  {c + 1:4d} {progs[:18]:18s} {rq:8.1f} {rf:10.1f} {d:+10.1f}")
                if d == d and abs(d) != float("inf"):
                    diffs.append(abs(d))
            all_diffs += diffs
            median = statistics.median(diffs) if diffs else 0.0
            worst = max(diffs) if diffs else 0.0
            worst_piece.append((name, median, worst))
            loudness.append((q[1] - f[1], name))
            print(f"  mix: quillet RMS {q[1]:.1f} dBFS, peak {q[2]:.2f} dBFS, {q[3]} samples at full scale; "
                  f"fluidsynth RMS {f[1]:.1f} dBFS, peak {f[2]:.2f} dBFS; loudness difference {q[1] - f[1]:+.1f} dB")
            print(f"  songc: {level_line or 'no level chosen'}")
            if rows:
                print(f"  balance: median difference {median:.1f} dB, worst {worst:.1f} dB")
            sys.stdout.flush()
    if len(paths) > 1 and all_diffs:
        ranked = sorted(all_diffs)
        # The 90th percentile, interpolated between the channels on either side.
        at = 0.9 * (len(ranked) - 1)
        p90 = ranked[int(at)] + (ranked[min(int(at) + 1, len(ranked) - 1)] - ranked[int(at)]) * (at - int(at))
        print(f"all pieces: {len(all_diffs)} channels, median difference {statistics.median(all_diffs):.1f} dB, "
              f"90th percentile {p90:.1f} dB, worst {max(all_diffs):.1f} dB; worst piece median "
              f"{max(p[1] for p in worst_piece):.1f} dB")
    if len(paths) > 1 and loudness:
        lowest, highest = min(loudness), max(loudness)
        print(f"loudness against FluidSynth over {len(loudness)} pieces: median "
              f"{statistics.median(d for d, _ in loudness):+.1f} dB, lowest {lowest[0]:+.1f} dB ({lowest[1]}), "
              f"highest {highest[0]:+.1f} dB ({highest[1]})")
    if args.speed:
        fluid_cache = None
        ours, theirs = speed(paths, args.build, work)
        print(f"speed: songc + render {ours:.2f} s, fluidsynth {theirs:.2f} s: {theirs / ours:.1f}x faster")
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

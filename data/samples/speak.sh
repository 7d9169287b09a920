#!/usr/bin/env bash
# Speaks the built-in song's voice samples with espeak-ng and stores them the
# way the song uses them: short, mono, at low sample rates (one byte per frame
# in the song container). The WAVs are committed, so that the song does not
# depend on the installed espeak-ng version; run this only to remake them.
# sox runs without dither (-D), so that the same espeak-ng writes the same
# files.
#
#   data/samples/speak.sh [OUTDIR]     (default: the folder of this script)
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")" && pwd)}"
for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "speak.sh: $tool is not installed" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The phrase, spoken once in the intro and once before the last chorus:
# 5000 Hz, leading and trailing silence cut, peak just below full scale.
espeak-ng -v en -s 165 -p 38 -w "$tmp/phrase.wav" "Light the lanterns."
sox -D "$tmp/phrase.wav" -r 5000 -b 16 "$out/voice.wav" \
  silence 1 0.005 0.5% reverse silence 1 0.005 0.5% reverse norm -0.5

# A sung "ah" for the choir: 1024 frames at 11025 Hz from the steady middle
# of a long vowel, faded at neither end (the choir plays it as a ping-pong
# loop, which turns at the ends instead of jumping).
espeak-ng -v en -s 40 -p 90 -w "$tmp/vowel.wav" "[[A::::::]]"
sox -D "$tmp/vowel.wav" -r 11025 -b 16 "$tmp/vowel11.wav" \
  silence 1 0.005 0.5% reverse silence 1 0.005 0.5% reverse
sox -D "$tmp/vowel11.wav" "$out/vowel.wav" trim 2048s 1024s norm -0.5

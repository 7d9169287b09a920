#!/usr/bin/env bash
# Mutation check of the golden renders: changes one constant of the
# synthesizer at a time (with sed, in a temporary copy of the source tree),
# rebuilds the golden test there, runs it and reports which cases notice.
# Every mutation that changes the output must be caught by at least one case;
# a mutation marked "same" is one known to leave every output as it is, and
# is checked to be caught by none.
#
# Usage: scripts/mutation-check.sh [-a] [-k] [-u] [-j jobs] [pattern]
#   pattern  only the mutations whose label contains it
#   -a       only check that every mutation of both lists still applies to
#            the sources (a second, no builds: part of the test run, so
#            that moved code does not leave a mutation behind)
#   -k       keep the temporary copy (its path is printed)
#   -u       the one-float-step mutations instead (see below)
# Prints one line per mutation and exits 1 when any is missed, fails to apply
# or fails to build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

keep=0
apply_only=0
steps_only=0
jobs=$(nproc)
while getopts "akuj:" option; do
  case $option in
    a) apply_only=1 ;;
    k) keep=1 ;;
    u) steps_only=1 ;;
    j) jobs=$OPTARG ;;
    *) echo "usage: $0 [-a] [-k] [-u] [-j jobs] [pattern]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
pattern="${1:-}"

# file | sed expression | label [| same]
mutations=$(cat <<'EOF'
synth/layer/envelope.cpp|s/a \* 0\.003)/a * 0.0031)/|envelope: attack factor 0.003
synth/layer/envelope.cpp|s/a \* 0\.0002)/a * 0.00021)/|envelope: attack step 0.0002
synth/layer/envelope.cpp|s/attack > 0\.9f/attack > 0.8f/|envelope: immediate attack above 0.9
synth/layer/envelope.cpp|s/exponentCurve(decay) \* 0\.0005/exponentCurve(decay) * 0.00051/|envelope: decay 0.0005
synth/layer/envelope.cpp|s/exponentCurve(release) \* 0\.001)/exponentCurve(release) * 0.0011)/|envelope: release 0.001
synth/layer/curves.h|s/std::pow(2\.0, double(x)) - 1\.0/std::pow(2.01, double(x)) - 1.0/|envelope: exponent curve base 2
synth/layer/envelope.h|s/releaseFactor - 0\.000001f/releaseFactor - 0.000002f/|envelope: release step 0.000001 (one or two Layers)
synth/layer/envelope.h|s/env\.level <= 0\.0001f/env.level <= 0.0002f/|envelope: release end 0.0001 (one or two Layers)
synth/layer/layer_lanes.h|s/product - 0\.000001f/product - 0.000002f/|envelope: release step 0.000001 (three or four Layers)
synth/layer/layer_lanes.h|s/(next <= 0\.0001f)/(next <= 0.0002f)/|envelope: release end 0.0001 (three or four Layers)
synth/layer/voice_filter.cpp|s/(0\.9 - exponentCurve(damping) \* 0\.9)/(0.91 - exponentCurve(damping) * 0.9)/|voice filter: damping 0.9
synth/layer/voice_filter.cpp|s/\* 0\.9) \* 0\.35 + 0\.01)/* 0.9) * 0.36 + 0.01)/|voice filter: damping 0.35
synth/layer/voice_filter.cpp|s/\* 0\.9) \* 0\.35 + 0\.01)/* 0.9) * 0.35 + 0.011)/|voice filter: damping offset 0.01
synth/layer/voice_filter.cpp|s/c \* 0\.1 + 0\.01/c * 0.11 + 0.01/|voice filter: base frequency 0.1
synth/layer/voice_filter.cpp|s/float(c + 0\.01)/float(c + 0.011)/|voice filter: tracking frequency 0.01
synth/layer/voice_filter.cpp|s/exponentCurve(knee) \* 0\.5 + 0\.01/exponentCurve(knee) * 0.51 + 0.01/|voice filter: knee 0.5
synth/layer/voice_filter.cpp|s/exponentCurve(knee) \* 0\.5 + 0\.01/exponentCurve(knee) * 0.5 + 0.011/|voice filter: knee 0.01
synth/layer/layer.cpp|s/kFilterKnee = 0\.3f/kFilterKnee = 0.31f/|voice filter: knee setting 0.3
synth/layer/voice_filter.h|s/over = 2\.0f \* (b - filter\.knee)/over = 2.1f * (b - filter.knee)/|voice filter: knee expansion 2 (one or two Layers)
synth/layer/layer_lanes.h|s/above ? 2\.0f \* (b - knee)/above ? 2.1f * (b - knee)/|voice filter: knee expansion 2 (three or four Layers)
synth/layer/curves.h|s/kDenormalGuard = 1e-20f/kDenormalGuard = 2e-20f/|layer: denormal guard 1e-20
synth/layer/layer.cpp|/ampLfoLevel = ampLfoLevel + /s/ampLfoLevel) \* 0\.3f/ampLfoLevel) * 0.31f/|layer: amplitude LFO smoothing 0.3 (one or two Layers)
synth/layer/layer_lanes.h|/const F smoothed/s/ampLfoLevel) \* 0\.3f/ampLfoLevel) * 0.31f/|layer: amplitude LFO smoothing 0.3 (three or four Layers)
synth/layer/layer.cpp|/ampLfoLevel = ampLfoLevel + /s/lfoOutput \* 0\.5f + 0\.5f/lfoOutput * 0.5f + 0.51f/|layer: amplitude LFO offset 0.5 (one or two Layers)
synth/layer/layer_lanes.h|/const F smoothed/s/lfoOutput \* 0\.5f + 0\.5f/lfoOutput * 0.51f + 0.5f/|layer: amplitude LFO scale 0.5 (three or four Layers)
synth/layer/layer.cpp|s/kDetune = 0\.15f/kDetune = 0.16f/|layer: detune 0.15
synth/layer/layer_lanes.h|s/{1\.0f, 1\.0f, 0\.5f, 0\.3f}/{1.0f, 1.0f, 0.51f, 0.3f}/|layer: oscillator weight 0.5
synth/layer/layer_lanes.h|s/{1\.0f, 1\.0f, 0\.5f, 0\.3f}/{1.0f, 1.0f, 0.5f, 0.31f}/|layer: oscillator weight 0.3
synth/layer/layer.cpp|s/2\.0f \* f0, 4\.0f \* f0/2.0f * f0, 4.1f * f0/|layer: fourth oscillator at 4 times
synth/layer/layer.cpp|s/osc\.rate \* 10\.0f/osc.rate * 11.0f/|layer: generator 3 rate 10
synth/layer/layer.cpp|s/pitchLfoDepth \* 0\.005f/pitchLfoDepth * 0.0051f/|layer: pitch LFO depth 0.005
synth/layer/layer.cpp|s/kLfoRateUnit = 1\.0f \/ float(60 \* kFrameRate)/kLfoRateUnit = 3.78e-7f/|layer: LFO rate unit 1/(60 x 44100)
synth/layer/layer.cpp|s/kFramePeriod = 1\.0f \/ float(kFrameRate)/kFramePeriod = 2.2676e-5f/|layer: frame period 1/44100
synth/layer/layer.cpp|s/float(kFrameRate) \/ (f0 \* float(kFrameRate))/44000.0f \/ (f0 * float(kFrameRate))/|layer: string period 44100
synth/layer/oscillator.h|s/(polarity - output) \* 0\.95f/(polarity - output) * 0.94f/|oscillator: square smoothing 0.95
synth/layer/oscillator.h|s/(pulse - output) \* 0\.95f/(pulse - output) * 0.94f/|oscillator: pulse smoothing 0.95
synth/layer/oscillator.h|s/1\.0f - 2\.0f \* phase/1.0f - 2.01f * phase/|oscillator: triangle slope 2
synth/layer/oscillator.h|s/? phase - 1\.0f : phase/? phase - 1.01f : phase/|oscillator: sawtooth offset 1
synth/layer/oscillator.h|s/randomRangeOf(d, -1\.0f, 1\.0f)/randomRangeOf(d, -1.0f, 0.99f)/|oscillator: random range 1
synth/layer/tables.h|s/double(8\.1758f)/double(8.1759f)/|tables: pitch table base 8.1758
synth/layer/tables.h|s/double(1\.0594631f)/double(1.0594633f)/|tables: pitch table multiplier 1.0594631
synth/layer/tables.cpp|s/randomRange(random, -1\.0f, 1\.0f) \* 10\.0f/randomRange(random, -1.0f, 1.0f) * 9.0f/|tables: noise gain 10
synth/layer/random.h|s/214013u/214015u/|tables: random multiplier 214013
synth/layer/random.h|s/2531011u/2531013u/|tables: random increment 2531011
synth/layer/random.h|s/3\.0518509e-5f/3.05e-5f/|tables: random scale 1/32767
synth/layer/plucked_string.h|s/mixed = (1\.0f - r) \* next/mixed = (1.01f - r) * next/|string: averaging weight 1 - r
synth/layer/plucked_string.h|s/damping, 1\.0f - damping)/damping, 0.99f - damping)/|string: weight bound 1 - damping
synth/layer/plucked_string.h|s/return kStringTableSize;/return kStringTableSize - 1;/|string: loop of a period beyond the table
synth/layer/sampler.h|s/direction < -0\.5f/direction < 0.5f/|sampler: ping-pong turn below -0.5 (the direction is only ever 1 or -1)|same
synth/layer/sampler.h|s/player\.direction = -1\.0f;/player.direction = -1.01f;/|sampler: ping-pong backward direction -1
synth/layer/sampler.cpp|/void restartSamplePlayer/,/}/s/player\.position = 0\.0f;/player.position = 1.0f;/|sampler: restart position 0
synth/layer/layer.cpp|s/if (x > 127\.0f) x = 127\.0f;/if (x > 126.0f) x = 126.0f;/|layer: highest pitch 127
synth/layer/sampler.cpp|s/player\.loopJump = 0\.0f;/player.loopJump = 1.0f;/|sampler: inverted loop jump 0
song/sample.cpp|s/kByteScale = 1\.0f \/ 127\.0f/kByteScale = 1.0f \/ 128.0f/|sample: byte scale 1/127
song/sample.cpp|s/double(kByteScale) - 1\.0)/double(kByteScale) - 1.01)/|sample: PCM offset 1
song/sample.cpp|s/kRoot2 = 1\.41421354f/kRoot2 = 1.4142137f/|sample: wavelet root 2
song/sample.cpp|s/kRoot3 = 1\.73205078f/kRoot3 = 1.732051f/|sample: wavelet root 3
song/sample.cpp|s/(r3 + 1\.0) \* r2 \* 0\.125/(r3 + 1.0) * r2 * 0.126/|sample: wavelet tap 0
song/sample.cpp|s/(1\.0 - r3) \* r2 \* 0\.125/(1.0 - r3) * r2 * 0.126/|sample: wavelet tap 3
song/sample.cpp|s/filter\.approxOffset = 1;/filter.approxOffset = 2;/|sample: wavelet offset 1
song/load.cpp|s/kLoadedMasterGain = 1\.8f/kLoadedMasterGain = 1.81f/|synth: master gain 1.8
synth/synth.cpp|s/masterGain = 6\.0f/masterGain = 6.1f/|synth: reset master gain 6 (the loader sets 1.8)|same
synth/channel.cpp|s/kPanExponent = 0\.7f/kPanExponent = 0.71f/|channel: pan exponent 0.7
synth/channel.cpp|s/double(volume) \* 0\.5)/double(volume) * 0.51)/|channel: pan gain 0.5
synth/handle_event.cpp|s/kControllerScale = 0\.007874016f/kControllerScale = 0.0079f/|events: controller scale 1/127
synth/handle_event.cpp|s/kVelocityScale = 0\.0078125f/kVelocityScale = 0.0079f/|events: velocity scale 1/128
synth/handle_event.cpp|s/value >= 64/value >= 65/|events: mono threshold 64
synth/voice.cpp|s/v = channel\.oldest;/v = channel.mostRecent;/|voice: a new note steals the oldest Voice
synth/voice.cpp|s/source = &voice\.patch;/source = \&channel.patches[channel.notePatch[note]];/|voice: a re-struck Voice keeps its copy
synth/voice.cpp|s/channel\.notePatch\[n\] = uint8_t(patch > 3 ? 3 : patch);/channel.notePatch[n] = 0;/|voice: templates by octave
synth/effects/channel_filter.cpp|s/kGuard = kDenormalGuard/kGuard = 2e-20f/|channel filter: guard 1e-20
synth/effects/channel_filter.cpp|s/resonance) \* 10\.0, kMaxQ/resonance) * 11.0, kMaxQ/|channel filter: q scale 10
synth/effects/channel_filter.cpp|s/k\.b0 = (1\.0f - c) \/ 2\.0f/k.b0 = (1.0f - c) \/ 2.01f/|channel filter: low-pass b0
synth/effects/channel_filter.cpp|s/k\.b1 = -(1\.0f + c) \* a0/k.b1 = -(1.01f + c) * a0/|channel filter: high-pass b1
synth/effects/channel_filter.cpp|s/k\.b0 = alpha \* a0;/k.b0 = 1.01f * alpha * a0;/|channel filter: band-pass b0
synth/effects/channel_filter.cpp|s/k\.b1 = -2\.0f \* c \* a0/k.b1 = -2.01f * c * a0/|channel filter: notch b1
synth/effects/channel_filter.cpp|s/alpha = f\.s \/ (2\.0f \* q)/alpha = f.s \/ (2.01f * q)/|channel filter: alpha 2q
synth/effects/chorus.cpp|s/kMinDistance = 16\.0f \/ float(kFrameRate)/kMinDistance = 0.00038548753f/|chorus: least distance 16/44100
synth/effects/chorus.cpp|s/kSweepRate = 0\.2f \/ float(kFrameRate)/kSweepRate = 4.6e-6f/|chorus: sweep rate 0.2/44100
synth/effects/chorus.cpp|s/0\.5f + 0\.5f \* sweep;/0.51f + 0.5f * sweep;/|chorus: sweep offset 0.5
synth/effects/delay.cpp|s/double(delay\.delayTime) \* double(kFrameRate)/double(delay.delayTime) * 44000.0/|delay: frames per second 44100
synth/effects/distortion.cpp|s/(amount + 1\.0f) \* 0\.5f/(amount + 1.0f) * 0.6f/|distortion: hard level 0.5
synth/effects/distortion.cpp|s/double(1\.0f - amount)/double(1.01f - amount)/|distortion: curve 0 exponent
synth/effects/distortion.cpp|s/(amount - 1\.0f) \* m + 1\.0f/(amount - 1.0f) * m + 1.01f/|distortion: curve 1 denominator
synth/effects/distortion.cpp|s/d \/ (1\.0f + dk \* dk)/d \/ (1.01f + dk * dk)/|distortion: curve 2 knee
synth/effects/distortion.cpp|s/1\.5f \* x - 0\.5f \* x \* x \* x/1.49f * x - 0.5f * x * x * x/|distortion: curve 3 1.5
audio/render.cpp|s/v \* 32767\.0f/v * 32766.0f/|render: output scale 32767
audio/render.cpp|s/kOutputGain = 1\.0f/kOutputGain = 1.01f/|render: output gain 1
EOF
)

# One float step up of single-precision constants (-u): below what 16-bit
# output can show unless the step accumulates or a sample sits at a rounding
# edge, so some leave every render as it is. An experiment, not a requirement.
steps=$(cat <<'EOF'
synth/channel.cpp|s/kPanExponent = 0\.7f/kPanExponent = 0.700000048f/|one step: pan exponent 0.7 to the next float
song/load.cpp|s/kLoadedMasterGain = 1\.8f/kLoadedMasterGain = 1.80000007f/|one step: master gain 1.8 to the next float
synth/layer/layer.cpp|s/kDetune = 0\.15f/kDetune = 0.150000021f/|one step: detune 0.15 to the next float
synth/layer/layer.cpp|s/kFramePeriod = 1\.0f \/ float(kFrameRate)/kFramePeriod = 2.26757384e-5f/|one step: frame period to the next float
synth/layer/layer.cpp|s/kLfoRateUnit = 1\.0f \/ float(60 \* kFrameRate)/kLfoRateUnit = 3.77928984e-7f/|one step: LFO rate unit to the next float
synth/layer/layer.cpp|s/pitchLfoDepth \* 0\.005f/pitchLfoDepth * 0.00500000035f/|one step: pitch LFO depth 0.005 to the next float
synth/layer/layer.cpp|/ampLfoLevel = ampLfoLevel + /s/ampLfoLevel) \* 0\.3f/ampLfoLevel) * 0.300000042f/|one step: amplitude LFO smoothing 0.3 to the next float (one or two Layers)
synth/layer/layer_lanes.h|/const F smoothed/s/ampLfoLevel) \* 0\.3f/ampLfoLevel) * 0.300000042f/|one step: amplitude LFO smoothing 0.3 to the next float (three or four Layers)
synth/layer/envelope.h|s/releaseFactor - 0\.000001f/releaseFactor - 1.00000011e-6f/|one step: release step to the next float (one or two Layers)
synth/layer/layer_lanes.h|s/product - 0\.000001f/product - 1.00000011e-6f/|one step: release step to the next float (three or four Layers)
synth/layer/curves.h|s/kDenormalGuard = 1e-20f/kDenormalGuard = 1.00000005e-20f/|one step: layer guard to the next float
synth/layer/oscillator.h|s/(polarity - output) \* 0\.95f/(polarity - output) * 0.950000048f/|one step: square smoothing 0.95 to the next float
synth/layer/tables.h|s/double(1\.0594631f)/double(1.05946326f)/|one step: pitch table multiplier to the next float
synth/handle_event.cpp|s/kVelocityScale = 0\.0078125f/kVelocityScale = 0.00781250093f/|one step: velocity scale to the next float
synth/handle_event.cpp|s/kControllerScale = 0\.007874016f/kControllerScale = 0.00787401665f/|one step: controller scale to the next float
synth/effects/chorus.cpp|s/kMinDistance = 16\.0f \/ float(kFrameRate)/kMinDistance = 0.000362811814f/|one step: chorus least distance to the next float
synth/effects/distortion.cpp|s/(amount + 1\.0f) \* 0\.5f/(amount + 1.0f) * 0.50000006f/|one step: distortion hard level 0.5 to the next float
synth/effects/channel_filter.cpp|s/kGuard = kDenormalGuard/kGuard = 1.00000005e-20f/|one step: channel filter guard to the next float
song/sample.cpp|s/kRoot3 = 1\.73205078f/kRoot3 = 1.73205090f/|one step: wavelet root 3 to the next float
EOF
)

if [ "$apply_only" -eq 1 ]; then
  stale=0
  while IFS='|' read -r file expression label expect; do
    [ -z "$file" ] && continue
    if [ ! -f "$file" ] || sed -e "$expression" "$file" | cmp -s - "$file"; then
      echo "mutation-check: no longer applies to $file: $label" >&2
      stale=$((stale + 1))
    fi
  done <<<"$mutations"$'\n'"$steps"
  [ "$stale" -eq 0 ] && exit 0
  echo "mutation-check: $stale mutations no longer apply (the code they change has moved or changed)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-mutation.XXXXXX")
# Removed at the end unless -k, or a failure left logs in it.
trap 'if [ "$keep" -eq 0 ]; then rm -rf "$work"; else echo "kept $work" >&2; fi' EXIT
src="$work/src"
build="$work/build"
mkdir -p "$src"
# The working tree as it is (uncommitted changes included), without builds.
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$src" -xf -
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TOOLS=OFF -DQUILLET_PLAYER=OFF \
  -DQUILLET_BENCH=OFF -DQUILLET_TESTS=ON >"$work/configure.log" 2>&1 || {
  echo "mutation-check: configuring the copy failed; see $work/configure.log" >&2
  keep=1
  exit 1
}

# Builds the golden test and runs it; prints the failing cases (space
# separated), "-" for none. Returns 1 when the build fails.
run_golden() {
  if ! nice cmake --build "$build" -j "$jobs" --target test_golden >"$work/build.log" 2>&1; then
    return 1
  fi
  local failed
  failed=$( (cd "$build/tests/golden" && ./test_golden --gtest_filter='Features/*' 2>&1 || true) |
    sed -n 's/^\[  FAILED  \] Features\/Golden\.RendersAsKept\/\([A-Za-z0-9_]*\).*/\1/p' | sort -u | tr '\n' ' ')
  echo "${failed:--}"
}

baseline=$(run_golden) || {
  echo "mutation-check: the unchanged copy does not build; see $work/build.log" >&2
  keep=1
  exit 1
}
if [ "$baseline" != "-" ]; then
  echo "mutation-check: the unchanged copy already fails: $baseline" >&2
  exit 1
fi

cases=$("$build/tests/golden/test_golden" --gtest_list_tests --gtest_filter='Features/*' | grep -c '^  ')
[ "$steps_only" -eq 1 ] && mutations=$steps
total=0
bad=0
while IFS='|' read -r file expression label expect; do
  [ -z "$file" ] && continue
  if [ -n "$pattern" ] && [[ "$label" != *"$pattern"* ]]; then continue; fi
  total=$((total + 1))
  cp "$root/$file" "$src/$file"
  sed -i -e "$expression" "$src/$file"
  if cmp -s "$root/$file" "$src/$file"; then
    printf 'NOT APPLIED  %s\n' "$label"
    bad=$((bad + 1))
    continue
  fi
  if ! failed=$(run_golden); then
    printf 'NO BUILD     %s (see %s)\n' "$label" "$work/build-$total.log"
    cp "$work/build.log" "$work/build-$total.log"
    keep=1
    bad=$((bad + 1))
  elif [ "$expect" = "same" ]; then
    if [ "$failed" = "-" ]; then
      printf 'SAME         %s: no case changes, as expected\n' "$label"
    else
      printf 'UNEXPECTED   %s: expected no change, changed %s\n' "$label" "$failed"
      bad=$((bad + 1))
    fi
  elif [ "$failed" = "-" ]; then
    printf 'MISSED       %s\n' "$label"
    bad=$((bad + 1))
  else
    count=$(wc -w <<<"$failed")
    if [ "$count" -eq "$cases" ]; then failed="every case"; fi
    printf 'caught       %s: %d: %s\n' "$label" "$count" "$failed"
  fi
  cp "$root/$file" "$src/$file"
done <<<"$mutations"

echo "mutation-check: $total mutations, $bad missed, not applied or not built"
[ "$bad" -eq 0 ]

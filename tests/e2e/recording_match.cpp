/*
 * Finds where one stereo signal lies inside another and measures how well the two agree there.
 * crossCorrelate gives the unnormalised sums for the searched lags through the FFT, and
 * matchRecording divides each by the energy of both stretches, takes the largest, then measures
 * the chosen placement again with direct sums. The functions share no state and read the right
 * channel by the left one's frame count, so both channels of a signal must be equally long.
 */
#include "recording_match.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

using Complex = std::complex<double>;

// In-place iterative radix-2 FFT; data.size() is a power of two.
void transform(std::vector<Complex>& data, bool inverse) {
    const size_t n = data.size();
    // Puts the input in bit-reversed order, which the in-place butterflies below need. j counts up
    // with its carry running from the top bit down: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    // Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Twiddle factors computed directly, not by repeated multiplication, so the
    // error does not grow with the length.
    std::vector<Complex> roots(n / 2);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n / 2; ++k) {
        const double angle = sign * 2.0 * std::numbers::pi * double(k) / double(n);
        roots[k] = Complex(std::cos(angle), std::sin(angle));
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        // The table holds the n-th roots, so a shorter block steps through it in strides: length 2
        // uses only roots[0], the full length uses every entry.
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length) {
            for (size_t k = 0; k < half; ++k) {
                const Complex u = data[start + k];
                const Complex v = data[start + k + half] * roots[k * stride];
                data[start + k] = u + v;
                data[start + k + half] = u - v;
            }
        }
    }
    if (inverse) {
        for (Complex& value : data) value /= double(n);
    }
}

// Both channels as one complex signal: the real part of x * conj(y) is then
// xL yL + xR yR, the two channels' products summed.
std::vector<Complex> packChannels(const StereoSignal& signal, size_t frames, size_t size) {
    // Frames past the given count stay zero, which is the padding crossCorrelate relies on.
    std::vector<Complex> packed(size);
    for (size_t i = 0; i < frames; ++i) packed[i] = Complex(signal.left[i], signal.right[i]);
    return packed;
}

double energy(const StereoSignal& signal, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) {
        sum += double(signal.left[i]) * signal.left[i] + double(signal.right[i]) * signal.right[i];
    }
    return sum;
}

// The offset applies to a only; begin and end count frames of b.
double products(const StereoSignal& a, size_t offset, const StereoSignal& b, size_t begin, size_t end) {
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i) {
        sum += double(a.left[offset + i]) * b.left[i] + double(a.right[offset + i]) * b.right[i];
    }
    return sum;
}

}  // namespace

float peakLevel(const StereoSignal& signal, size_t begin, size_t end) {
    float peak = 0.0f;
    end = std::min(end, signal.frames());
    for (size_t i = begin; i < end; ++i) {
        peak = std::max({peak, std::fabs(signal.left[i]), std::fabs(signal.right[i])});
    }
    return peak;
}

void crossCorrelate(const StereoSignal& a, const StereoSignal& b, size_t span, size_t lags, std::vector<double>& out) {
    // The last lag reads no further than frame span + lags - 2 of a, so later frames are left out.
    // The FFT correlates circularly; a size of at least used + span puts the negative lags above
    // the results read here. With 1500 frames used and a span of 600 the size is 4096.
    const size_t used = std::min(a.frames(), span + lags);
    size_t size = 1;
    while (size < used + span) size <<= 1;
    std::vector<Complex> x = packChannels(a, used, size);
    std::vector<Complex> y = packChannels(b, span, size);
    transform(x, false);
    transform(y, false);
    for (size_t i = 0; i < size; ++i) x[i] *= std::conj(y[i]);
    transform(x, true);
    out.resize(lags);
    for (size_t k = 0; k < lags; ++k) out[k] = x[k].real();
}

bool matchRecording(const StereoSignal& recording, const StereoSignal& reference, size_t maxLag,
                    RecordingMatch& match) {
    // Also keeps the unsigned subtraction below from wrapping. On a false return match is left as
    // it was.
    if (recording.frames() <= maxLag) return false;
    const size_t span = std::min(reference.frames(), recording.frames() - maxLag);
    const double referenceEnergy = energy(reference, 0, span);
    if (span == 0 || referenceEnergy <= 0.0) return false;
    // A 3 s reference fits into a 5 s recording at 88201 lags; a maxLag of 1 s cuts the search to
    // 44101.
    const size_t lags = recording.frames() - span + 1;
    const size_t searched = std::min(lags, maxLag + 1);

    std::vector<double> numerators;
    crossCorrelate(recording, reference, span, searched, numerators);

    // Energy of the recording under every placement of the span, by a running sum.
    double windowEnergy = energy(recording, 0, span);
    // Below any normalised correlation, so the first lag with sound is taken; of equal values the
    // earliest lag stays.
    double best = -2.0;
    size_t bestLag = 0;
    for (size_t lag = 0; lag < searched; ++lag) {
        if (lag > 0) {
            const size_t out = lag - 1, in = lag + span - 1;
            windowEnergy +=
                double(recording.left[in]) * recording.left[in] + double(recording.right[in]) * recording.right[in] -
                double(recording.left[out]) * recording.left[out] - double(recording.right[out]) * recording.right[out];
        }
        // A silent window would divide by zero, and rounding in the running sum can even leave it
        // slightly negative.
        if (windowEnergy <= 1e-12) continue;
        const double value = numerators[lag] / std::sqrt(referenceEnergy * windowEnergy);
        if (value > best) {
            best = value;
            bestLag = lag;
        }
    }

    // The FFT and the running sum serve the search; the figures reported are
    // summed again directly at the chosen lag.
    match.lag = bestLag;
    match.frames = span;
    const double recordingEnergy = energy(recording, bestLag, bestLag + span);
    match.correlation = recordingEnergy > 0.0 ? products(recording, bestLag, reference, 0, span) /
                                                    std::sqrt(referenceEnergy * recordingEnergy)
                                              : 0.0;
    // Both energies cover the same number of frames, so the root of their ratio is the ratio of
    // the RMS levels: a gain of 0.25 gives 0.25.
    match.levelRatio = std::sqrt(recordingEnergy / referenceEnergy);

    // One-second windows, for telling a steady mismatch from a dropout.
    const size_t window = 44100;
    match.worstWindow = 1.0;
    match.worstWindowStart = 0;
    // Only whole windows count. A remainder under one second is not examined, and a span shorter
    // than that leaves worstWindow at 1.
    for (size_t start = 0; start + window <= span; start += window) {
        const double referencePart = energy(reference, start, start + window);
        // Skips windows in which the reference has at most 1/10000 of its average energy, where
        // slight noise in the recording would decide the correlation.
        if (referencePart <= referenceEnergy * 1e-4 * double(window) / double(span)) continue;
        const double recordingPart = energy(recording, bestLag + start, bestLag + start + window);
        const double value = recordingPart > 0.0 ? products(recording, bestLag, reference, start, start + window) /
                                                       std::sqrt(referencePart * recordingPart)
                                                 : 0.0;
        if (value < match.worstWindow) {
            match.worstWindow = value;
            match.worstWindowStart = start;
        }
    }
    return true;
}

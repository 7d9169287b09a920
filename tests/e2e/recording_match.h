#pragma once
// Compares a recording of the player with the offline render of the same
// song: finds where the render's first frame lies in the recording (the lag)
// by cross-correlation and measures how well the two agree there.
#include <cstddef>
#include <vector>

struct StereoSignal {
    std::vector<float> left;
    std::vector<float> right;
    size_t frames() const { return left.size(); }
};

struct RecordingMatch {
    size_t lag = 0;               // recording frame that holds the reference's first frame
    size_t frames = 0;            // length of the compared span, in frames
    double correlation = 0.0;     // normalised cross-correlation over the span at lag
    double worstWindow = 1.0;     // lowest correlation of any one-second window with sound
    size_t worstWindowStart = 0;  // its first frame, counted in the reference
    double levelRatio = 0.0;      // RMS of the recording over RMS of the reference
};

// Largest magnitude of either channel in frames [begin, end).
float peakLevel(const StereoSignal& signal, size_t begin, size_t end);

// Searches lags 0 .. maxLag (fewer when the recording is short) for the
// best normalised cross-correlation of the reference against the recording.
// The compared span is the reference, shortened to what the recording holds
// after maxLag. Returns false when there is nothing to compare: the
// recording holds no more than maxLag frames or the reference is all zero.
bool matchRecording(const StereoSignal& recording, const StereoSignal& reference, size_t maxLag, RecordingMatch& match);

// Cross-correlation of a and b for every lag 0 .. lags - 1 through the FFT:
// out[k] = sum over t of (aL[t + k] bL[t] + aR[t + k] bR[t]), t over the
// first `span` frames of b.
void crossCorrelate(const StereoSignal& a, const StereoSignal& b, size_t span, size_t lags, std::vector<double>& out);

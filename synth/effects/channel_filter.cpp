#include "synth/effects/channel_filter.h"

#include <cstring>

void resetChannelFilter(ChannelFilter& filter) {
    std::memset(&filter, 0, sizeof filter);
    filter.cutoff = 0.5f;
    filter.resonance = 0.3f;
}

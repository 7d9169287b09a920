#include "synth/effects/distortion.h"

void resetDistortion(Distortion& distortion) {
    distortion.mode = 0;
    distortion.amount = 0.9f;
}

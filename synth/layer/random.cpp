/*
 * Holds the one state that each draw advances; seeding replaces it outright.
 */
#include "synth/layer/random.h"

RandomGenerator randomGenerator = {1};

void seedRandom(uint32_t state) { randomGenerator.state = state; }

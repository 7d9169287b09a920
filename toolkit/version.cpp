/*
 * Hands out the version text that the QUILLET_VERSION macro supplies at compile time.
 */
#include "toolkit/command_line.h"

const char* projectVersion() { return QUILLET_VERSION; }

/*
 * Rounds once to whole milliseconds and splits that integer, so 59.9996 carries into "1:00.000";
 * zero, negative and NaN inputs give "0:00.000".
 */
#include "toolkit/time_text.h"

#include <cmath>
#include <cstdio>

std::string timeText(double seconds) {
    const long long ms = seconds > 0 ? std::llround(seconds * 1000.0) : 0;
    char text[48];
    if (ms >= 3600000) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                      ms % 1000);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60, ms % 1000);
    }
    return text;
}

#pragma once
// Times in messages: "2:03.456", or "1:02:03.456" from an hour on.
#include <string>

std::string timeText(double seconds);

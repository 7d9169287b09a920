#pragma once
// Checks of a whole song that need more than one value: notes that drive an
// oscillator to one cycle per frame or more, notes stolen from sounding
// voices, notes on silent Channels or Patches, sample loops outside their
// Sample, the Event limit; and (for loaded containers) every parameter's
// range.
#include "songlib/diagnostics.h"
#include "songlib/song_model.h"

struct CheckOptions {
    SourcePlace where;         // the file the song came from
    bool checkRanges = false;  // also check every parameter's soft range (as warnings)
};

void checkSong(const SongModel& song, const CheckOptions& options, Diagnostics& diagnostics);

// Duration of a score in seconds: the time of its last Event.
double scoreSeconds(const ScoreSource& score);

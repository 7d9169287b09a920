#pragma once
// The one place where the library meets the synthesizer's process-wide
// state: the random generator, the noise table (synth/layer/random.h,
// synth/layer/tables.h) and the loader's heap functions (base/memory.h).
//
// Each instance keeps its own generator and noise table in a SongState. A
// load runs with the generator at its start-up state and the heap functions
// recording every block into the SongState, and keeps what the load left in
// the generator and table; a StateSwap puts the instance's copies in place
// for the calls that draw from them (Events and rendering) and takes them
// back afterwards. Whatever was process-wide before is restored every time,
// so the rest of a program that uses the core directly sees no change. The
// pitch table is the same for every song and stays as loading built it.
//
// Because the state is shared, a load or a swap holds a process-wide lock
// (a spin on one atomic flag, which needs no operating system or C++
// runtime): calls on different instances from different threads run one
// after another.
#include <cstddef>
#include <cstdint>

#include "song/load.h"
#include "song/schema.h"
#include "synth/layer/random.h"
#include "synth/layer/tables.h"

// A heap block the loader took for a song, in a list of them.
struct SongBlock {
    SongBlock* next;
    SongBlock* previous;
    size_t padding;  // keeps what follows at the heap's 16-byte alignment
    size_t reserved;
};

struct SongState {
    SongHeader header;
    RandomGenerator random;
    float noise[kNoiseTableSize];
    SongBlock* blocks;  // every block the song lives in
};

// Loads a container into state (which must hold no song) as the player does
// before it plays: the generator at its start-up state, then loadSong. False
// with the loader's message, and nothing held, when it does not load.
bool loadSongState(SongState& state, const uint8_t* container, size_t size, LoadError& error);
// Gives back every block of the song; state then holds no song.
void releaseSongState(SongState& state);

// While alive, the process-wide generator and noise table are state's.
class StateSwap {
public:
    explicit StateSwap(SongState& state);
    ~StateSwap();
    StateSwap(const StateSwap&) = delete;
    StateSwap& operator=(const StateSwap&) = delete;

private:
    SongState& state_;
    RandomGenerator random_;
    float noise_[kNoiseTableSize];
};

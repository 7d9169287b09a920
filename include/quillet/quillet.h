/*
 * quillet: the synthesizer as a library. Plain C (C99).
 *
 * An instance plays one song container (what songc writes): the song's first
 * Synth, its score and any MIDI sent to it, as 44100 Hz stereo, to the same
 * bits as the player and the render tool.
 *
 *   char error[256];
 *   quillet* q = NULL;
 *   if (quillet_create(bytes, size, &q, error, sizeof error) != QUILLET_OK) {
 *       fprintf(stderr, "song: %s\n", error);
 *       return 1;
 *   }
 *   int16_t frames[2 * 512];
 *   quillet_render_s16(q, frames, 512);   (512 frames, left sample first)
 *   quillet_destroy(q);
 *
 * Blocks. The synthesizer works in blocks of 256 frames, counted from the
 * start of the song. Every Event of the score whose time falls within a block
 * takes effect at the start of that block: all of the block's Events are
 * dispatched, then the block is rendered. A render call of any length, 1
 * frame or a million, continues where the last one stopped, so the output
 * does not depend on how it is asked for: N calls of 1 frame give the same
 * samples as 1 call of N frames, and both are what `render SONG -o x.wav`
 * writes (its default refill region is 256 frames). (The player's own
 * refills hand over regions of other sizes and count blocks from the start
 * of each region, so its Events may take effect up to 255 frames apart from
 * these.)
 *
 * Threads. An instance holds no reference to any other, and any number may
 * exist at once. One instance is used by one thread at a time: calls on the
 * same instance must not overlap. Rendering and sending MIDI allocate
 * nothing and do no I/O; quillet_create*, quillet_reset and quillet_length
 * load or render the song anew and allocate. Instances on different threads
 * render and load at the same time, neither waiting for the other.
 *
 * Errors. Every function that can fail returns a quillet_status: QUILLET_OK
 * (0), or a negative code. The instance keeps a text for the last failure
 * (quillet_error); creation, which has no instance yet, writes its text into
 * a buffer the caller provides. A song that does not load fails with the
 * loader's own words, e.g. "synth 0, channel 3: voiceCount 9 is outside 0..8".
 *
 * Memory. Should the heap not supply what a song needs while it loads, the
 * process ends with a message on stderr (exit status 1), as the player does.
 */
#ifndef QUILLET_QUILLET_H
#define QUILLET_QUILLET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Frames per second of every output: 44100. */
#define QUILLET_SAMPLE_RATE 44100
/* Frames per block (see "Blocks" above). */
#define QUILLET_BLOCK_FRAMES 256

typedef enum quillet_status {
    QUILLET_OK = 0,
    QUILLET_ERROR_ARGUMENT = -1, /* a null pointer or a size out of range */
    QUILLET_ERROR_SONG = -2,     /* the container does not load, or has no Synth */
    QUILLET_ERROR_FILE = -3,     /* the file cannot be read */
    QUILLET_ERROR_MEMORY = -4,   /* the instance itself cannot be allocated */
    QUILLET_ERROR_MIDI = -5,     /* not a complete channel message */
    QUILLET_ERROR_FULL = -6      /* too many MIDI messages waiting */
} quillet_status;

/* An instance. Opaque: its layout is the library's own. */
typedef struct quillet quillet;

/* The library's version as major * 10000 + minor * 100 + patch. */
uint32_t quillet_version(void);
/* The same as text, e.g. "0.1.0". */
const char* quillet_version_string(void);

/* Creates an instance playing `size` bytes of song container. The bytes are
 * copied: they may be freed once the call returns. On success *out is the
 * instance; on failure *out is null and, when error is not null, the reason
 * is written into error (at most error_size bytes, always terminated). */
quillet_status quillet_create(const void* container, size_t size, quillet** out, char* error, size_t error_size);
/* The same from a file holding a song container. The error names the file. */
quillet_status quillet_create_from_file(const char* path, quillet** out, char* error, size_t error_size);
/* Frees the instance and everything its song took. Null is ignored. */
void quillet_destroy(quillet* q);

/* The text of the instance's last failure, "" when none has happened. Valid
 * until the next call on the instance. */
const char* quillet_error(const quillet* q);

/* Renders the next `frames` frames as interleaved 16-bit stereo (left
 * first): 2 * frames samples into out. */
quillet_status quillet_render_s16(quillet* q, int16_t* out, size_t frames);
/* The same as floats: the synthesizer's own output, from which the 16-bit
 * samples are made (each clamped to [-1, 1], NaN as -1, times 32767,
 * truncated toward zero). Both kinds of call may be mixed; they share one
 * position. */
quillet_status quillet_render_float(quillet* q, float* out, size_t frames);

/* Frames rendered since the start (or the last reset). */
uint64_t quillet_position(const quillet* q);

/* Sends one MIDI channel message (status 0x80 to 0xEF and its one or two data
 * bytes, `size` bytes in all) for live play, `frame_offset` frames after the
 * current position. MIDI channel n (0 to 15) plays the Synth's Channel n, as
 * an Event of the score with the same bytes would. The message takes effect
 * at the start of the block that holds its frame; if that block has begun
 * already, at the start of the next one. Messages of one block take effect
 * after the block's score Events, in the order they were sent: a note-off
 * sent after its note-on for the same block ends that note as the block
 * starts. Up to 1024 messages may wait at once (QUILLET_ERROR_FULL beyond).
 * System messages, running status and stray data bytes are refused
 * (QUILLET_ERROR_MIDI). */
quillet_status quillet_send_midi(quillet* q, const uint8_t* bytes, size_t size, uint32_t frame_offset);

/* The song's length in frames: what `render SONG -o x.wav` writes without a
 * length, i.e. up to the last non-silent frame once the output has stayed
 * silent for two seconds after the last score Event (or up to the last sound
 * an hour after the last Event, for a song that never falls silent). Measured
 * on the first call by rendering the song apart from the instance, which is
 * left as it was; live MIDI plays no part. */
quillet_status quillet_length(quillet* q, uint64_t* frames);

/* Back to the start of the song, as just created; waiting MIDI is dropped. */
quillet_status quillet_reset(quillet* q);

#ifdef __cplusplus
}
#endif

#endif

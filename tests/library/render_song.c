/* A C99 program on the installed library: renders a song container for its
 * whole length as headerless 16-bit little-endian stereo, in calls of an odd
 * size, as the render tool writes it.
 * Usage: render_song SONG OUTPUT
 * Built with -DSONG_HEADER='"song.h"' (songc --c song.h --symbol song), it
 * plays the song the header holds, and SONG is not read. */
#include <stdio.h>
#include <stdlib.h>

#include <quillet/quillet.h>
#ifdef SONG_HEADER
#include SONG_HEADER
#endif

int main(int argc, char** argv) {
    char error[256];
    quillet* q = NULL;
    uint64_t length = 0, done = 0;
    int16_t frames[2 * 1000];
    unsigned char bytes[4 * 1000];
    FILE* out;
    if (argc != 3) {
        fprintf(stderr, "usage: render_song SONG OUTPUT\n");
        return 2;
    }
#ifdef SONG_HEADER
    if (quillet_create(song, songSize, &q, error, sizeof error) != QUILLET_OK) {
#else
    if (quillet_create_from_file(argv[1], &q, error, sizeof error) != QUILLET_OK) {
#endif
        fprintf(stderr, "render_song: %s\n", error);
        return 1;
    }
    if (quillet_length(q, &length) != QUILLET_OK) {
        fprintf(stderr, "render_song: %s\n", quillet_error(q));
        return 1;
    }
    out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        return 1;
    }
    while (done < length) {
        const size_t n = length - done < 999 ? (size_t)(length - done) : 999;
        size_t i;
        if (quillet_render_s16(q, frames, n) != QUILLET_OK) {
            fprintf(stderr, "render_song: %s\n", quillet_error(q));
            return 1;
        }
        for (i = 0; i < 2 * n; ++i) {
            bytes[2 * i] = (unsigned char)((uint16_t)frames[i] & 0xFF);
            bytes[2 * i + 1] = (unsigned char)((uint16_t)frames[i] >> 8);
        }
        fwrite(bytes, 1, 4 * n, out);
        done += n;
    }
    quillet_destroy(q);
    return fclose(out) == 0 ? 0 : 1;
}

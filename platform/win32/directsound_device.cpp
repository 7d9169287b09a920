// The sound device on Windows: DirectSound 8, the default device at priority
// level with its primary buffer set to 44100 Hz, 16-bit stereo, and one
// looping secondary buffer.
#include <dsound.h>
#include <mmreg.h>
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace {

// Fills in 16-bit PCM; the two sizes follow from the arguments. For 44100 Hz stereo a frame is 2 *
// 16 / 8 = 4 bytes and a second is 4 * 44100 = 176400 bytes.
void describeFormat(WAVEFORMATEX& format, uint32_t rate, uint32_t channels) {
    std::memset(&format, 0, sizeof format);
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = WORD(channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = WORD(format.nChannels * 16 / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;
}

class DirectSoundStream final : public SoundBuffer {
public:
    IDirectSoundBuffer* buffer = nullptr;

    // A range that runs past the end of the looping buffer comes back in two parts, the second
    // from the buffer's start; otherwise data2 is null and bytes2 is 0. With entireBuffer set,
    // DirectSound ignores `bytes` and locks the whole buffer.
    void lock(uint32_t offset, uint32_t bytes, LockedRegion& region, bool entireBuffer) override {
        void* data1 = nullptr;
        void* data2 = nullptr;
        DWORD bytes1 = 0;
        DWORD bytes2 = 0;
        buffer->Lock(offset, bytes, &data1, &bytes1, &data2, &bytes2, entireBuffer ? DSBLOCK_ENTIREBUFFER : 0);
        region.data1 = static_cast<uint8_t*>(data1);
        region.bytes1 = bytes1;
        region.data2 = static_cast<uint8_t*>(data2);
        region.bytes2 = bytes2;
    }

    // Takes the region as lock() filled it: Unlock needs the same pointers that Lock gave out.
    void unlock(const LockedRegion& region) override {
        buffer->Unlock(region.data1, region.bytes1, region.data2, region.bytes2);
    }

    // DWORD is unsigned long, so its pointer type differs from uint32_t's; the cursors go through
    // locals.
    void getCurrentPosition(uint32_t* playCursor, uint32_t* writeCursor) override {
        DWORD play = 0;
        DWORD write = 0;
        buffer->GetCurrentPosition(&play, &write);
        *playCursor = play;
        *writeCursor = write;
    }

    void play() override { buffer->Play(0, 0, DSBPLAY_LOOPING); }
    void stop() override { buffer->Stop(); }
    void release() override { buffer->Release(); }
};

class DirectSoundDevice final : public SoundDevice {
public:
    IDirectSound8* device = nullptr;

    SoundBuffer* createBuffer(uint32_t bytes, uint32_t rate, uint32_t channels) override {
        WAVEFORMATEX format;
        describeFormat(format, rate, channels);
        DSBUFFERDESC description;
        std::memset(&description, 0, sizeof description);
        description.dwSize = sizeof description;
        description.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
        description.dwBufferBytes = bytes;
        description.lpwfxFormat = &format;
        // Cleared first, so that the check after the call cannot take an earlier buffer's pointer
        // for a new one.
        stream.buffer = nullptr;
        if (FAILED(device->CreateSoundBuffer(&description, &stream.buffer, nullptr)) || !stream.buffer) {
            return nullptr;
        }
        // The device holds a single stream, and each call points it at a new buffer. Release the
        // previous buffer before asking for another.
        return &stream;
    }

    void release() override { device->Release(); }

private:
    DirectSoundStream stream;
};

DirectSoundDevice directSound;

}  // namespace

SoundDevice* openSoundDevice(WindowHandle window) {
    if (FAILED(DirectSoundCreate8(nullptr, &directSound.device, nullptr)) || !directSound.device) {
        return nullptr;
    }
    // The priority level has to be set before SetFormat below, which DirectSound refuses at the
    // normal level.
    directSound.device->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY);

    DSBUFFERDESC primaryDescription;
    std::memset(&primaryDescription, 0, sizeof primaryDescription);
    primaryDescription.dwSize = sizeof primaryDescription;
    // A primary buffer's description must leave the size 0 and the format null, as the memset
    // does; its format is set separately.
    primaryDescription.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    directSound.device->CreateSoundBuffer(&primaryDescription, &primary, nullptr);
    // Without a primary buffer the device is still returned, and the output format stays as it
    // was.
    if (primary) {
        WAVEFORMATEX output;
        describeFormat(output, 44100, 2);
        primary->SetFormat(&output);
        primary->Release();
    }
    return &directSound;
}

// Voice allocation: the voice list, re-strikes, steals, template copies and
// the monophonic retarget, run as sequences of note operations.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

// Plays short scripts of note operations on a heap Channel and compares the list links, the
// note-to-voice map, the flags and the patch copies they leave with a table of expected states. A
// script passes through setupChannel, which builds the patch map and the voice list before the
// first note, then run, and listOrder reads the result back. Copying shows through two traces: a
// glide value that differs per template and a marker written into a Voice's own copy. The tests
// after the table set single fields by hand to see which of them a retarget, a restart or an empty
// list touches.
constexpr float kMarker = 42.0f;  // written into a Voice's copy to see whether it survives

// The table fills these fields by position, so their order matters. An empty `released` or
// `marked` still asserts something, namely that no listed voice is released or marked, while
// `noteVoice` and `templateOf` check just the pairs given.
struct Expected {
    std::vector<int> order;                       // voice list, most recent first
    std::vector<std::pair<int, int>> noteVoice;   // note -> voice, -1 for none
    std::vector<int> released;                    // voices whose `released` flag is set
    std::vector<int> marked;                      // voices whose copy still carries the marker
    std::vector<std::pair<int, int>> templateOf;  // voice -> template its copy came from
};

struct SequenceCase {
    const char* name;
    uint32_t voiceCount;
    std::vector<std::pair<int, uint32_t>> octavePatch;  // octave -> template
    const char* ops;                                    // "on 60, off 60, silent 60, mark 60, mono 127"
    Expected expected;
};

// The counts and octave entries have to be in place before buildNotePatchMap and setupVoiceList,
// which derive the note map and the links from them. Octaves a case doesn't name keep what
// initChannel gave them.
void setupChannel(Channel& channel, const SequenceCase& c) {
    channel.voiceCount = c.voiceCount;
    for (auto [octave, patch] : c.octavePatch) channel.octavePatch[octave] = patch;
    // Tell the templates apart by a parameter nothing else touches.
    for (int k = 0; k < 4; ++k) channel.patches[k].layers[2].glide = float(10 + k);
    buildNotePatchMap(channel);
    setupVoiceList(channel);
}

// Extraction of the number stops at the comma, which is then skipped so that the next word starts
// clean. "mark" and "silent" index voices through noteVoice, so their note must still belong to a
// voice; a released one does until it is stolen.
void run(Channel& channel, const std::string& ops) {
    std::stringstream in(ops);
    std::string op;
    uint32_t value;
    while (in >> op >> value) {
        if (op == "on") {
            noteOn(channel, value, 0.5f, testNoise);
        } else if (op == "off") {
            noteOff(channel, value);
        } else if (op == "silent") {  // what the renderer does once the Patch reports silence
            channel.voices[channel.noteVoice[value]].active = 0;
        } else if (op == "mark") {
            channel.voices[channel.noteVoice[value]].patch.layers[3].fineTune = kMarker;
        } else if (op == "mono") {
            controlChange(channel, 1, value);
        } else {
            // FAIL returns from run alone, so the caller still goes on to its state checks.
            FAIL() << "unknown op " << op;
        }
        if (in.peek() == ',') in.ignore();
    }
}

// Walks from the most recent voice along `next` and checks every `prev` link on the way, then that
// the walk ended at `oldest`. The size limit stops a list that loops back on itself after
// kMaxVoices + 1 entries, which then differs from the expected order instead of hanging the test.
std::vector<int> listOrder(const Channel& channel) {
    std::vector<int> order;
    int8_t previous = kNoVoice;
    for (int8_t v = channel.mostRecent; v != kNoVoice && order.size() <= kMaxVoices; v = channel.voices[v].next) {
        EXPECT_EQ(channel.voices[v].prev, previous) << "prev link of voice " << int(v);
        order.push_back(v);
        previous = v;
    }
    EXPECT_EQ(channel.oldest, previous) << "tail of the list";
    return order;
}

class VoiceSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(VoiceSequence, EndsInExpectedState) {
    const SequenceCase& c = GetParam();
    auto channel = makeChannel();
    setupChannel(*channel, c);
    // Taken after the setup, so later differences come from the operations alone.
    const auto untouched = std::make_unique<Channel>(*channel);
    run(*channel, c.ops);

    EXPECT_EQ(listOrder(*channel), c.expected.order);
    for (auto [note, voice] : c.expected.noteVoice) {
        EXPECT_EQ(channel->noteVoice[note], voice) << "noteVoice[" << note << "]";
        if (voice >= 0) {
            EXPECT_EQ(channel->voices[voice].played.note, note);
            EXPECT_EQ(channel->voices[voice].active, 1);
        }
    }
    // Checks both ways: a flag or marker that is set on a voice the case doesn't list fails as
    // surely as one that is missing.
    for (uint32_t v = 0; v < c.voiceCount; ++v) {
        const bool released = std::count(c.expected.released.begin(), c.expected.released.end(), int(v)) > 0;
        EXPECT_EQ(channel->voices[v].played.released, released ? 1 : 0) << "voice " << v;
        const bool marked = std::count(c.expected.marked.begin(), c.expected.marked.end(), int(v)) > 0;
        EXPECT_EQ(channel->voices[v].patch.layers[3].fineTune == kMarker, marked) << "copy of voice " << v;
    }
    for (auto [voice, patch] : c.expected.templateOf) {
        EXPECT_EQ(channel->voices[voice].patch.layers[2].glide, float(10 + patch)) << "voice " << voice;
    }
    // Voices outside the list never change.
    for (int v = int(c.voiceCount); v < kMaxVoices; ++v) {
        EXPECT_TRUE(sameBits(&channel->voices[v], &untouched->voices[v], sizeof(Voice))) << "voice " << v;
    }
}

// With four voices the list starts as 0, 1, 2, 3 and a new note takes the tail and moves it to the
// head: "on 60, on 62" uses voice 3, then 2, and leaves 2, 3, 0, 1. Striking 60 again finds voice
// 3 and gives 3, 2, 0, 1. Templates follow note / 12, so {5, 1} gives notes 60 and 62 template 1,
// and {6, 2} gives note 72 template 2 while 60 stays on template 0.
INSTANTIATE_TEST_SUITE_P(
    Allocation, VoiceSequence,
    testing::Values(
        SequenceCase{
            "OneVoiceEveryNoteSteals", 1, {}, "on 60, on 62, on 64", {{0}, {{60, -1}, {62, -1}, {64, 0}}, {}, {}, {}}},
        SequenceCase{"FourVoicesTakeTheTailInTurn",
                     4,
                     {},
                     "on 60, on 62, on 64, on 65",
                     {{0, 1, 2, 3}, {{60, 3}, {62, 2}, {64, 1}, {65, 0}}, {}, {}, {}}},
        SequenceCase{"FifthNoteStealsTheFirst",
                     4,
                     {},
                     "on 60, on 62, on 64, on 65, on 67, off 60",
                     {{3, 0, 1, 2}, {{60, -1}, {62, 2}, {64, 1}, {65, 0}, {67, 3}}, {}, {}, {}}},
        SequenceCase{"RestrikeWhileReleasingKeepsCopyAndMovesToHead",
                     4,
                     {},
                     "on 60, on 62, mark 60, off 60, on 60",
                     {{3, 2, 0, 1}, {{60, 3}, {62, 2}}, {}, {3}, {{3, 0}}}},
        SequenceCase{"RestrikeAfterSilenceTakesFreshCopy",
                     4,
                     {},
                     "on 60, on 62, mark 60, off 60, silent 60, on 60",
                     {{3, 2, 0, 1}, {{60, 3}, {62, 2}}, {}, {}, {{3, 0}}}},
        SequenceCase{"StealOfSoundingVoiceWithSameTemplateKeepsCopy",
                     1,
                     {{5, 1}},
                     "on 60, mark 60, on 62",
                     {{0}, {{60, -1}, {62, 0}}, {}, {0}, {{0, 1}}}},
        SequenceCase{"StealOfSoundingVoiceWithOtherTemplateCopiesIt",
                     1,
                     {{6, 2}},
                     "on 60, mark 60, on 72",
                     {{0}, {{60, -1}, {72, 0}}, {}, {}, {{0, 2}}}},
        SequenceCase{"StealOfIdleVoiceCopiesTemplate",
                     1,
                     {},
                     "on 60, mark 60, silent 60, on 62",
                     {{0}, {{62, 0}}, {}, {}, {{0, 0}}}},
        SequenceCase{"ReleaseAndSecondReleaseOfSameNote",
                     2,
                     {},
                     "on 60, on 62, off 62, off 62",
                     {{0, 1}, {{60, 1}, {62, 0}}, {0}, {}, {}}},
        SequenceCase{
            "NoteOffOfUnknownNoteChangesNothing", 2, {}, "on 60, off 61", {{1, 0}, {{60, 1}, {61, -1}}, {}, {}, {}}},
        SequenceCase{
            "NeverPlayedVoiceStealClearsNoteZero", 2, {}, "on 0, on 5, off 0", {{0, 1}, {{0, -1}, {5, 0}}, {}, {}, {}}},
        SequenceCase{"MonoBelowThresholdStaysPolyphonic",
                     4,
                     {},
                     "mono 63, on 60, on 62",
                     {{2, 3, 0, 1}, {{60, 3}, {62, 2}}, {}, {}, {}}},
        SequenceCase{"MonoRetargetsHeadAndIgnoresEarlierKeyOff",
                     4,
                     {},
                     "on 50, mark 50, mono 64, on 60, on 64, off 60",
                     {{3, 0, 1, 2}, {{50, -1}, {60, -1}, {64, 3}}, {}, {3}, {}}},
        SequenceCase{"MonoLastKeyOffReleasesHead",
                     4,
                     {},
                     "on 50, mono 127, on 60, on 64, off 60, off 64",
                     {{3, 0, 1, 2}, {{64, 3}}, {3}, {}, {}}},
        SequenceCase{"MonoOffAgainStartsPolyphonically",
                     4,
                     {},
                     "on 50, mono 127, on 60, mono 0, on 62",
                     {{2, 3, 0, 1}, {{60, 3}, {62, 2}}, {}, {}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Controller 1 at 100 is past the threshold of 64, so the second note moves the sounding head to
// note 64 although another voice is free. The velocity of 0.9 is ignored and 0.25 stays. Clearing
// `retrigger` first proves that the retarget sets it again.
TEST(Voice, MonoRetargetKeepsVelocityAndPatchState) {
    auto channel = makeChannel();
    channel->voiceCount = 2;
    setupVoiceList(*channel);
    noteOn(*channel, 50, 0.25f, testNoise);
    Voice& head = channel->voices[channel->mostRecent];
    head.played.retrigger = 0;
    head.patch.layers[0].voiceFilter.low2 = 0.125f;
    head.patch.layers[0].oscillators[0].phase = 0.5f;
    controlChange(*channel, 1, 100);
    noteOn(*channel, 64, 0.9f, testNoise);
    EXPECT_EQ(head.played.note, 64);
    EXPECT_EQ(head.played.velocity, 0.25f);
    EXPECT_EQ(head.played.retrigger, 1);
    EXPECT_EQ(head.patch.layers[0].voiceFilter.low2, 0.125f);
    EXPECT_EQ(head.patch.layers[0].oscillators[0].phase, 0.5f);  // no restart
}

// Unlike a retarget, a re-strike starts the note over: phases return to 0 and the new velocity
// counts. The filter memory is carried across, and its 0.3 would be lost if the whole template
// were copied again.
TEST(Voice, StartRestartsTheCopyButKeepsFilterState) {
    auto channel = makeChannel();
    noteOn(*channel, 60, 0.5f, testNoise);
    Voice& voice = channel->voices[0];
    voice.patch.layers[0].oscillators[0].phase = 0.7f;
    voice.patch.layers[0].voiceFilter.low1 = 0.3f;
    voice.played.retrigger = 0;
    noteOn(*channel, 60, 0.75f, testNoise);  // same note, same template, still sounding
    EXPECT_EQ(voice.patch.layers[0].oscillators[0].phase, 0.0f);
    EXPECT_EQ(voice.patch.layers[0].voiceFilter.low1, 0.3f);
    EXPECT_EQ(voice.played.velocity, 0.75f);
    EXPECT_EQ(voice.played.retrigger, 1);
}

// A voiceCount of 0 or 9 yields no list at all, so note operations have no voice to work on, in
// mono mode either. The fields that the two controller changes may alter are put back from the
// snapshot, which lets one comparison of the whole record cover everything else.
TEST(Voice, EmptyVoiceListLeavesChannelUnchanged) {
    for (uint32_t count : {0u, 9u}) {
        auto channel = makeChannel();
        channel->voiceCount = count;
        setupVoiceList(*channel);
        EXPECT_EQ(channel->mostRecent, kNoVoice);
        const auto before = std::make_unique<Channel>(*channel);
        noteOn(*channel, 60, 0.5f, testNoise);
        controlChange(*channel, 1, 127);
        noteOn(*channel, 61, 0.5f, testNoise);
        noteOff(*channel, 60);
        controlChange(*channel, 5, 20);  // reaches template 0 only
        channel->mono = before->mono;
        channel->controllers[1] = before->controllers[1];
        channel->controllers[5] = before->controllers[5];
        channel->patches[0].layers[0].volume = before->patches[0].layers[0].volume;
        EXPECT_TRUE(sameBits(channel.get(), before.get(), sizeof(Channel))) << count;
    }
}

// The head is retargeted without a template copy, since it never had a note of its own. It becomes
// active, but its empty patch yields silence, so one rendered block must switch it off again.
TEST(Voice, MonoBeforeAnyNoteRetargetsASilentZeroCopy) {
    auto channel = makeChannel();
    controlChange(*channel, 1, 127);
    noteOn(*channel, 60, 0.5f, testNoise);
    EXPECT_EQ(channel->voices[0].active, 1);
    float left[kBlockFrames] = {};
    float right[kBlockFrames] = {};
    renderChannel(*channel, left, right, kBlockFrames, testRandom);
    EXPECT_EQ(channel->voices[0].active, 0);
    for (int i = 0; i < kBlockFrames; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
}

// Notes 0 to 127 reach entries 0 to 10 (127 / 12 = 10), so entry 11 has no note. Entry 10 would
// hold 10 % 4 = 2 without the 7, hence the 3 read back can come only from limiting the number to
// the last template.
TEST(Voice, NotePatchMapFollowsOctaves) {
    auto channel = makeChannel();
    for (int octave = 0; octave < 12; ++octave) channel->octavePatch[octave] = uint32_t(octave % 4);
    channel->octavePatch[10] = 7;  // names no template
    buildNotePatchMap(*channel);
    EXPECT_EQ(channel->notePatch[0], 0);
    EXPECT_EQ(channel->notePatch[11], 0);
    EXPECT_EQ(channel->notePatch[12], 1);
    EXPECT_EQ(channel->notePatch[119], 1);  // octave 9
    EXPECT_EQ(channel->notePatch[120], 3);  // entry 10 held 7: the last template
    EXPECT_EQ(channel->notePatch[127], 3);
}

}  // namespace

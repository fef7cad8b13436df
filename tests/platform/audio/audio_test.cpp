// Audio sources, the listener, the trace and the synthesized clips; the mixer path runs on SDL's
// dummy driver, so no sound device is needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/audio/audio_system.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "support/temp_dir.h"

using engine::AudioClip;
using engine::AudioListener;
using engine::AudioSource;
using engine::AudioSystem;
using engine::ClipSynth;
using engine::Engine;
using engine::GameObject;
using engine::Scene;

namespace {

// A file that cannot be opened gives an empty list, so a comparison fails with a readable
// difference. The newline that ends the last line adds no empty entry.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A half-second clip, so that lengths are easy to reason about.
std::shared_ptr<const AudioClip> HalfSecond() {
    // Half the sample rate in samples is 0.5 s at one constant level; the tests that use it look
    // at time, not at the sound.
    return std::make_shared<const AudioClip>("beep", std::vector<int16_t>(AudioClip::kSampleRate / 2, 1000));
}

// Game time moves only when a test runs a frame, so playback positions can be checked against
// exact sums of frame lengths.
class AudioTest : public ::testing::Test {
protected:
    AudioTest() : audio(engine.AddModule(std::make_shared<AudioSystem>())) {}
    ~AudioTest() override { AudioListener::SetVolume(1); }  // class-wide: leave it as found

    AudioSource& AddSource(Scene& s, const std::string& name) { return s.Create(name).AddComponent<AudioSource>(); }
    // Runs frames of 0.05 s of game time.
    void Seconds(double seconds) {
        // Rounding matters: 0.3 / 0.05 comes out just below 6 in floating point, and cutting it
        // off would run 5 frames instead of 6.
        for (int i = 0, n = int(std::lround(seconds / 0.05)); i < n; ++i) engine.RunFrame(0.05f);
    }

    // Must stay declared before audio: members are initialized in this order, and audio is bound
    // to the module that this engine returns from AddModule.
    Engine engine;
    AudioSystem& audio;
    testing_support::TempDir dir;
};

// Fixes the exact text of the trace, including key order and number format. Setting a clip or a
// priority is not among the expected lines; volume, loop, the play calls, pause, stop and the
// listener are.
TEST_F(AudioTest, TraceHasOneLinePerCallWithFrameSourceOpClipAndValue) {
    AudioSource* coin = nullptr;
    AudioSource* carve = nullptr;
    AudioSource* rumble = nullptr;
    engine.BuildScene([&](Scene& s) {
        auto& helper = s.Create("SoundHelper");
        coin = &helper.AddChild("SourceCoin").AddComponent<AudioSource>();
        carve = &helper.AddChild("SourcePlayer1").AddComponent<AudioSource>();
        rumble = &helper.AddChild("SourceAvalanche").AddComponent<AudioSource>();
    });
    const std::string path = dir.file("audio.jsonl");
    ASSERT_TRUE(audio.OpenTrace(path));
    // Calls made after the first frame and before the second are traced as frame 0, those after
    // the second as frame 1.
    engine.RunFrame(1.0f / 60);

    coin->SetClip(audio.Clip("coin"));
    coin->SetVolume(0.5f);
    coin->Play();
    carve->SetClip(audio.Clip("whoosh"));
    carve->SetVolume(0.1f);
    carve->Play();
    // Loop is set before the clip on purpose: its line carries an empty clip name, while the
    // volume lines above, written after SetClip, carry the name.
    rumble->SetLoop(true);
    rumble->SetClip(audio.Clip("rumble"));
    rumble->PlayDelayed(1);
    engine.RunFrame(1.0f / 60);
    AudioListener::SetVolume(0);
    rumble->Pause();
    rumble->UnPause();
    rumble->Stop();
    // The trace is closed before it is read back, so that every line has reached the file.
    audio.CloseTrace();

    const std::vector<std::string> expected = {
        R"({"frame":0,"source":"SourceCoin","op":"volume","clip":"coin","value":0.5})",
        R"({"frame":0,"source":"SourceCoin","op":"play","clip":"coin","value":0.5})",
        R"({"frame":0,"source":"SourcePlayer1","op":"volume","clip":"whoosh","value":0.1})",
        R"({"frame":0,"source":"SourcePlayer1","op":"play","clip":"whoosh","value":0.1})",
        R"({"frame":0,"source":"SourceAvalanche","op":"loop","clip":"","value":1.0})",
        R"({"frame":0,"source":"SourceAvalanche","op":"play_delayed","clip":"rumble","value":1.0})",
        R"({"frame":1,"source":"AudioListener","op":"listener","clip":"","value":0.0})",
        R"({"frame":1,"source":"SourceAvalanche","op":"pause","clip":"rumble","value":1.0})",
        R"({"frame":1,"source":"SourceAvalanche","op":"unpause","clip":"rumble","value":1.0})",
        R"({"frame":1,"source":"SourceAvalanche","op":"stop","clip":"rumble","value":1.0})",
    };
    EXPECT_EQ(ReadLines(path), expected);
    // The listener's volume is shared by the whole class, so the 0 set here lasts until the
    // fixture's destructor puts 1 back.
    EXPECT_FLOAT_EQ(AudioListener::volume(), 0.0f);
}

// A trace that fails to open must cost no more than the trace: the sources have to go on playing.
TEST_F(AudioTest, TraceThatCannotBeOpenedIsLoggedAndCallsStillWork) {
    testing_support::LogCapture logs;
    // The directories in this path were never created, so the file cannot be opened there.
    EXPECT_FALSE(audio.OpenTrace(dir.file("missing/dir/audio.jsonl")));
    EXPECT_TRUE(logs.Contains("Audio trace file could not be opened: " + dir.file("missing/dir/audio.jsonl")));
    AudioSource* source = nullptr;
    engine.BuildScene([&](Scene& s) { source = &AddSource(s, "S"); });
    source->SetClip(HalfSecond());
    source->Play();
    EXPECT_TRUE(source->isPlaying());
}

TEST_F(AudioTest, ClipRunsOutAfterItsLengthInGameTimeUnlessItLoops) {
    AudioSource* source = nullptr;
    engine.BuildScene([&](Scene& s) { source = &AddSource(s, "S"); });
    // Playing without a clip is allowed and leaves the source stopped.
    source->Play();
    EXPECT_FALSE(source->isPlaying()) << "no clip, nothing plays";

    source->SetClip(HalfSecond());
    source->Play();
    Seconds(0.25);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 0.25, 1e-3);
    // Together 0.55 s, just past the 0.5 s clip, so a source that does not loop has ended by
    // itself.
    Seconds(0.3);
    EXPECT_FALSE(source->isPlaying());

    source->SetLoop(true);
    source->Play();
    // 2.1 s is four rounds of 0.5 s and 0.1 s of the fifth, which is the position expected below.
    Seconds(2.1);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 0.1, 1e-3);
    source->Stop();
    EXPECT_FALSE(source->isPlaying());
    // Stop also rewinds, unlike Pause, which keeps the position.
    EXPECT_EQ(source->time(), 0.0);
}

TEST_F(AudioTest, PauseFreezesAndDelayShiftsPlaybackBothInGameTime) {
    AudioSource* source = nullptr;
    engine.BuildScene([&](Scene& s) { source = &AddSource(s, "S"); });
    source->SetClip(HalfSecond());
    source->Play();
    Seconds(0.1);
    source->Pause();
    // A whole second passes, twice the clip's length. If the pause did not hold the position, the
    // clip would be over and UnPause could not carry on from 0.1 to 0.3 s.
    Seconds(1);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_TRUE(source->isPaused());
    EXPECT_NEAR(source->time(), 0.1, 1e-3);
    source->UnPause();
    Seconds(0.2);
    EXPECT_NEAR(source->time(), 0.3, 1e-3);

    // Called on a source that is already at 0.3 s: it starts over from 0 and waits one second
    // first.
    source->PlayDelayed(1);
    Seconds(0.5);
    EXPECT_TRUE(source->isPlaying()) << "already playing while the delay runs";
    EXPECT_EQ(source->time(), 0.0);
    // The delay is game time: while the game is paused by the time scale it hardly moves.
    engine.clock().time_scale = 0.00001f;
    // Five seconds at this scale are 0.00005 s of game time, so about half a second of the delay
    // is still left.
    Seconds(5);
    EXPECT_EQ(source->time(), 0.0);
    engine.clock().time_scale = 1;
    // The remaining 0.5 s of delay is used up first, and the other 0.25 s is played.
    Seconds(0.75);
    EXPECT_NEAR(source->time(), 0.25, 1e-3);
}

// Deactivating the object acts like Stop, not like Pause. The clip loops, so it cannot have ended
// by itself, and silence after the object returns shows that nothing resumes.
TEST_F(AudioTest, SourceThatLeavesTheSceneStopsAndStaysStopped) {
    AudioSource* source = nullptr;
    engine.BuildScene([&](Scene& s) { source = &AddSource(s, "S"); });
    source->SetClip(HalfSecond());
    source->SetLoop(true);
    source->Play();
    engine.RunFrame(0.05f);
    source->gameObject().SetActive(false);
    // Checked before any frame runs: the stop takes effect within SetActive itself.
    EXPECT_FALSE(source->isPlaying());
    engine.RunFrame(0.05f);
    source->gameObject().SetActive(true);
    engine.RunFrame(0.05f);
    EXPECT_FALSE(source->isPlaying());
}

TEST(ClipSynthTest, EveryStandardClipIsAudibleBoundedRepeatableAndBanked) {
    for (const std::string& name : ClipSynth::Names()) {
        SCOPED_TRACE(name);
        const auto clip = ClipSynth::Make(name);
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->name(), name);
        EXPECT_GT(clip->length(), 0.02);
        EXPECT_LT(clip->length(), 4.0);
        int peak = 0;
        // Widened to int before taking the absolute value, since the smallest 16-bit sample has no
        // positive counterpart of the same type.
        for (int16_t s : clip->samples()) peak = std::max(peak, std::abs(int(s)));
        EXPECT_GT(peak, 20000);
        // Staying below the 16-bit maximum means that no positive peak has been cut off at the
        // limit.
        EXPECT_LT(peak, 32767);
        // Two separate makes must agree sample for sample, so a clip may not depend on a generator
        // that moves on between calls.
        EXPECT_EQ(ClipSynth::Make(name)->samples(), clip->samples());
    }
    EXPECT_EQ(ClipSynth::Make("fanfare"), nullptr);

    // Standard clips are synthesized on first read: the length they announce before, and the
    // samples after, are those of the makers themselves.
    const std::pair<std::string, std::shared_ptr<const engine::AudioClip>> eager[] = {
        {"click", ClipSynth::Click()},   {"chime", ClipSynth::Chime()},   {"coin", ClipSynth::Chime("coin", 1318.5f)},
        {"whoosh", ClipSynth::Whoosh()}, {"rumble", ClipSynth::Rumble()}, {"thud", ClipSynth::Thud()},
        {"scream", ClipSynth::Scream()}};
    for (const auto& [name, made] : eager) {
        SCOPED_TRACE(name);
        const auto lazy = ClipSynth::Make(name);
        // The order of these three checks matters: the length is asked before the samples are
        // first read, and again afterwards, so a wrong announced length shows up on either side of
        // the synthesis.
        EXPECT_DOUBLE_EQ(lazy->length(), made->length());
        EXPECT_EQ(lazy->samples(), made->samples());
        EXPECT_DOUBLE_EQ(lazy->length(), made->length());
    }

    Engine e;
    auto& audio = e.AddModule(std::make_shared<AudioSystem>());
    // Compares pointers, not contents: the audio system hands out one shared clip per name. An
    // unknown name gives null.
    EXPECT_EQ(audio.Clip("thud"), audio.Clip("thud"));
    EXPECT_EQ(audio.Clip("fanfare"), nullptr);
}

// When the clip loops, its last sample is followed by its first. That step may be no larger than
// the largest one between neighbours inside the clip, otherwise it would be heard as a click.
TEST(ClipSynthTest, RumbleLoopsWithoutAClickAtTheJoint) {
    const auto rumble = ClipSynth::Rumble();
    const auto& s = rumble->samples();
    int largest_step = 0;
    for (size_t i = 1; i < s.size(); ++i) largest_step = std::max(largest_step, std::abs(s[i] - s[i - 1]));
    EXPECT_LE(std::abs(s.front() - s.back()), largest_step);
}

// The mixer path, on SDL's dummy driver.
TEST(AudioDeviceTest, SourcesGetChannelsAndTheLeastImportantGivesWayWhenTheyRunOut) {
    Engine e;
    auto& audio = e.AddModule(std::make_shared<AudioSystem>(AudioSystem::Output::Dummy));
    if (!audio.deviceOpen()) GTEST_SKIP() << "SDL_mixer could not open the dummy driver";
    std::vector<AudioSource*> low;
    AudioSource* high = nullptr;
    AudioSource* late = nullptr;
    AudioSource* delayed = nullptr;
    e.BuildScene([&](Scene& s) {
        for (int i = 0; i < 16; ++i) low.push_back(&s.Create("Low" + std::to_string(i)).AddComponent<AudioSource>());
        high = &s.Create("High").AddComponent<AudioSource>();
        late = &s.Create("Late").AddComponent<AudioSource>();
        delayed = &s.Create("Delayed").AddComponent<AudioSource>();
    });
    // A looping clip keeps its channel for the whole test, so channels change hands only through
    // priority or Stop.
    const auto rumble = audio.Clip("rumble");
    auto start = [&](AudioSource* src, int priority) {
        src->SetClip(rumble);
        src->SetLoop(true);
        src->SetPriority(priority);
        src->Play();
        // Returns the channel held right after Play, or a negative number if the source has none.
        return audio.channelOf(*src);
    };
    std::vector<int> channels;
    for (auto* src : low) channels.push_back(start(src, 200));
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels.front(), 0);
    // Sorted first because std::unique only drops equal neighbours. Sixteen distinct numbers mean
    // that no two sources share a channel, and all sixteen are now taken.
    EXPECT_EQ(std::unique(channels.begin(), channels.end()) - channels.begin(), 16);

    // A lower number is more important: 10 takes a channel from one of the sources at 200, and
    // exactly one of them falls silent.
    EXPECT_GE(start(high, 10), 0);
    int silenced = 0;
    for (auto* src : low) silenced += audio.channelOf(*src) < 0;
    EXPECT_EQ(silenced, 1);
    EXPECT_GE(start(late, 200), 0) << "an equal priority gives way";
    EXPECT_GE(audio.channelOf(*high), 0) << "a more important one does not";

    // Stop frees the channel at once, which leaves room for the delayed source below.
    high->Stop();
    EXPECT_EQ(audio.channelOf(*high), -1);
    delayed->SetClip(rumble);
    delayed->PlayDelayed(0.1f);
    EXPECT_EQ(audio.channelOf(*delayed), -1);
    // Three frames make 0.15 s, past the 0.1 s delay. A source gets its channel when the delay
    // ends, not when PlayDelayed is called.
    for (int i = 0; i < 3; ++i) e.RunFrame(0.05f);
    EXPECT_GE(audio.channelOf(*delayed), 0);
}

// Opening the device on a worker thread (while the window is made) ends as an opening in place
// does: the same device state and the same log lines, written by the module in its place.
TEST(AudioDeviceTest, DeviceOpenedInTheBackgroundEndsAsOneOpenedInPlace) {
    struct Opening {
        bool open = false;
        std::vector<std::string> lines;
    };
    // Opens the audio system one way or the other and returns what can be compared: whether the
    // device is open and which lines were logged.
    auto open = [](bool background) {
        // The fallback leaves SDL on the dummy driver for the process; each opening starts afresh.
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
        Opening result;
        std::shared_ptr<AudioSystem::PendingDevice> pending;
        if (background) pending = AudioSystem::OpenDeviceInBackground();
        // Capture starts after the background opening was launched, yet both ways must log the
        // same lines, so what the worker has to say must wait for the module that takes it over.
        engine::Log::SetCapture(
            [](std::string_view line, void* user) { static_cast<Opening*>(user)->lines.emplace_back(line); }, &result);
        {
            AudioSystem audio = background ? AudioSystem(std::move(pending)) : AudioSystem(AudioSystem::Output::Device);
            // The audio system ends with this block, while capture is still on. Lines logged on
            // closing are thus compared too, and the device is released before the next opening.
            result.open = audio.deviceOpen();
        }
        // The callback holds a pointer to the local result, so it must be removed before this
        // function returns.
        engine::Log::SetCapture(nullptr, nullptr);
        return result;
    };
    const Opening in_place = open(false);
    const Opening background = open(true);
    // Only equality is asked for, not success, so the test also holds on a machine where no device
    // can be opened.
    EXPECT_EQ(background.open, in_place.open);
    EXPECT_EQ(background.lines, in_place.lines);

    // One dropped unused closes what it opened: the next opening finds the device as before.
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    // Dropping the handle without giving it to an audio system must leave nothing open behind it.
    AudioSystem::OpenDeviceInBackground().reset();
    const Opening after_drop = open(false);
    EXPECT_EQ(after_drop.open, in_place.open);
    EXPECT_EQ(after_drop.lines, in_place.lines);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
}

}  // namespace

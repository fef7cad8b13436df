// Sound on and off: the stored setting, the two ways of muting, and the one sound component of
// a launch across restarts.
#include "game/game_harness.h"

namespace {

using driftace::SoundHelper;
using game_test::GameHarness;

// Shows the pickup at child index 1 of the first StartTile and calls the player's trigger handler
// directly, so no real contact is needed. Activating it first lets one test pick the same coin
// twice. The closing frame lets the effects of the pickup run.
void PickCoin(GameHarness& h) {
    engine::GameObject& coin = h.scene().Find("StartTile")->transform().GetChild(1).gameObject();
    coin.SetActive(true);
    h.player().OnTriggerEnter(*coin.GetComponent<engine::Collider>());
    h.Frame();
}

TEST(Sound, ToggleInvertsTheStoredSettingAndSavesAtOnce) {
    testing_support::TempDir dir;
    const std::string path = dir.file("prefs.sqlite3");
    game_test::HarnessOptions o;
    o.before_load = [&](engine::Engine& e) { e.AttachPrefs(std::make_unique<engine::PrefStore>(path)); };
    GameHarness h(o);
    EXPECT_TRUE(SoundHelper::SoundStateGet());
    EXPECT_EQ(SoundHelper::SoundStateToggle(), 0);
    EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 0.0f);
    ASSERT_TRUE(h.prefs().WaitSaved());  // saved by the toggle, written in the background
    EXPECT_EQ(engine::PrefStore(path).GetInt("SoundEnabled", -1), 0) << "on disk already";
    // The stored value is inverted, not the flag in memory.
    SoundHelper::sSoundEnabled() = 0;
    h.prefs().SetInt("SoundEnabled", 1);
    EXPECT_EQ(SoundHelper::SoundStateToggle(), 0);
    EXPECT_EQ(SoundHelper::SoundStateToggle(), 1);
    EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 1.0f);
    ASSERT_TRUE(h.prefs().WaitSaved());
    EXPECT_EQ(engine::PrefStore(path).GetInt("SoundEnabled", -1), 1);
}

TEST(Sound, OffRefusesEveryPlayAndSwitchingOnDoesNotStartTheRefusedRumble) {
    GameHarness h;
    SoundHelper::SoundStateToggle();
    h.Tap();
    // Long enough for the rumble, which a later test hears within about 1.1 s of the taps. A
    // shorter run would make its zero count below prove nothing.
    h.Seconds(1.2);
    PickCoin(h);
    EXPECT_EQ(h.AudioCalls("SourceCoin", "play"), 0);
    EXPECT_EQ(h.AudioCalls("SourcePanel", "play"), 0);
    EXPECT_EQ(h.AudioCalls("SourceAvalanche", "play"), 0);
    SoundHelper::SoundStateToggle();
    PickCoin(h);
    EXPECT_EQ(h.AudioCalls("SourceCoin", "play", "coin"), 1);
    // A refused play is lost, not postponed: two more seconds with the sound on would bring out a
    // rumble that was merely waiting.
    h.Seconds(2);
    EXPECT_EQ(h.AudioCalls("SourceAvalanche", "play"), 0);
    EXPECT_FALSE(SoundHelper::Source(&SoundHelper::sourceAvalanche)->isPlaying());
}

TEST(Sound, TheFirstComponentServesEveryLaterLoadAndTheSettingIsReloaded) {
    GameHarness h;
    SoundHelper* first = SoundHelper::Instance().get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SoundHelper::Source(&SoundHelper::sourcePanel)->priority(), 10);
    SoundHelper::SoundStateToggle();
    h.tiles().ResetGame();
    h.Frame(2);
    EXPECT_EQ(SoundHelper::Instance().get(), first);
    int helpers = 0;
    h.scene().ForEachActive([&](engine::GameObject& o) { helpers += o.GetComponent<SoundHelper>() != nullptr; });
    EXPECT_EQ(helpers, 1) << "the new scene's copy destroyed itself";
    EXPECT_EQ(SoundHelper::sSoundEnabled(), 0);
    EXPECT_FLOAT_EQ(engine::AudioListener::volume(), 0.0f);
    ASSERT_NE(SoundHelper::Source(&SoundHelper::sourceCoin), nullptr);
    // The menu click goes through the surviving component.
    SoundHelper::SoundStateToggle();
    SoundHelper::PlaySoundMenuItem();
    EXPECT_EQ(h.AudioCalls("SourcePanel", "play", "click"), 1);
    EXPECT_NEAR(SoundHelper::Source(&SoundHelper::sourcePanel)->volume(), 0.2f, 1e-6f);
}

// Every sound of a run on its source at its volume.
TEST(Sound, EachEventPlaysItsClipOnItsSourceAtItsVolume) {
    GameHarness h;
    h.player().speed = 0;  // turns on the spot: the run ends only where the test says
    h.Tap();               // start
    h.Tap();               // turn while going forward
    h.Tap();               // turn while going left
    PickCoin(h);
    h.Seconds(1.1);  // the rumble
    engine::GameObject* cliff = h.scene().FindWithTag("Cliff");
    ASSERT_NE(cliff, nullptr);
    h.player().OnTriggerEnter(*cliff->GetComponent<engine::Collider>());
    h.player().transform().SetPosition({0, driftace::PlayerScript::screamHeight - 0.5f, 0});
    h.Frame();  // below the scream height
    SoundHelper::PlaySoundMenuItem();

    struct Expected {
        const char* source;
        const char* clip;
        float volume;
    };
    const Expected table[] = {
        {"SourcePanel", "click", 0.2f},    {"SourcePanel", "chime", 0.35f}, {"SourcePlayer1", "whoosh", 0.1f},
        {"SourcePlayer2", "whoosh", 0.1f}, {"SourceCoin", "coin", 0.5f},    {"SourceAvalanche", "rumble", 0.3f},
        {"SourcePanel", "scream", 0.25f},  {"SourcePanel", "thud", 0.25f},
        // The run's score is the first best of the install: the cheer, on a source of its own.
        {"SourceCheer", "triumph", 0.35f},
    };
    const auto trace = h.AudioTrace();
    for (const Expected& x : table) {
        int n = 0;
        for (const auto& j : trace)
            if (j.value("op", "") == "play" && j.value("source", "") == x.source && j.value("clip", "") == x.clip) {
                ++n;
                EXPECT_NEAR(j.value("value", -1.0), x.volume, 1e-6) << x.source << " " << x.clip;
            }
        EXPECT_EQ(n, 1) << x.source << " " << x.clip;
    }
    int plays = 0;
    for (const auto& j : trace) plays += j.value("op", "") == "play";
    EXPECT_EQ(plays, static_cast<int>(std::size(table))) << "no other sound";
}

TEST(Sound, ARestartStopsTheRumbleUntilTheNextFirstTap) {
    GameHarness h;
    h.Tap();
    h.Seconds(1.2);
    // The pointer stays good across the restart because the first component, with its sources,
    // serves the later loads too.
    auto* avalanche = SoundHelper::Source(&SoundHelper::sourceAvalanche);
    ASSERT_TRUE(avalanche->isPlaying());
    h.tiles().ResetGame();
    h.Frame(2);
    EXPECT_FALSE(avalanche->isPlaying());
    EXPECT_FALSE(avalanche->loop());
}

}  // namespace

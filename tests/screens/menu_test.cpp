// The menu's main and settings pages: panel and rows at 1080 x 1920 from the GUI trace, the page
// flow, and the user-name dialog.
#include <gtest/gtest.h>

#include "game/config_script.h"
#include "game/sound_helper.h"
#include "platform/audio/audio.h"
#include "platform/audio/audio_clip.h"
#include "platform/gui/utf8.h"
#include "platform/prefs.h"
#include "scene/skins.h"
#include "scores/score.h"
#include "screens/menu_script.h"
#include "screens/share_helper.h"
#include "screens_harness.h"

namespace {

using namespace screens_test;
using driftace::MenuScript;
using driftace::MenuType;
using engine::Rect;

// A scene with the build configuration, a stand-in controller and the menu, shown.
struct MenuRig {
    // The harness owns the scene, and the two raw pointers below point at components in it. They
    // are set during Build and are valid only as long as this member lives.
    Harness h;
    FakeController* controller = nullptr;
    MenuScript* menu = nullptr;

    // The menu, share and score state is static, so it would carry over from an earlier rig in the
    // same process. It is therefore reset before the scene exists, and the refresh flag is cleared
    // after the reset so that the reset cannot overwrite it. The Share row needs both allowShare
    // and includeFacebook, which is why they are separate switches.
    explicit MenuRig(bool inGame = true, bool allowShare = false, bool includeFacebook = true) {
        MenuScript::ResetClassState();
        MenuScript::leaderboardRefreshRequested() = false;  // no fetch unless a test asks
        driftace::ShareHelper::FBInitialized() = false;
        driftace::Score::ResetForTests();
        h.Build([&](engine::Scene& s) {
            s.Create("Config").AddComponent<driftace::ConfigScript>().IncludeFacebook = includeFacebook;
            controller = &s.Create("Controller").AddComponent<FakeController>();
            controller->inGame = inGame;
            controller->allowShare = allowShare;
            auto& holder = s.Create("ScriptHolder");
            menu = &holder.AddComponent<MenuScript>();
            menu->guiSkin = driftace::MakeMenuSkin(1080);
        });
    }
    // The body runs before the members are destroyed, so the static state is cleared while the
    // scene still exists, and the next test starts from defaults.
    ~MenuRig() {
        MenuScript::ResetClassState();
        driftace::Score::ResetForTests();
    }
    // Only queues the tap at the centre of the button. The menu reacts in the next Frame, and the
    // page it switches to is drawn in the one after that. A missing caption ends this helper but
    // not the calling test, because ASSERT returns only from the function it stands in.
    void Tap(const std::vector<Json>& lines, const std::string& caption) {
        const Json* b = Find(lines, "button", caption);
        ASSERT_TRUE(b) << caption;
        const auto c = Centre(*b);
        h.input->Tap(c.x, c.y);
    }
};

struct MainPageCase {
    bool inGame, share;
    Rect panel;
    std::vector<std::pair<std::string, float>> rows;  // caption, y
};

// All sizes derive from the width of 1080: buttons are 3/4 of it (810), a fifth of that high
// (162), and a fifth of the height apart (32.4, cut to 32). One row therefore takes 194.
TEST(MenuMainPage, PanelAndRowsFollowTheScreenWidth) {
    // The panel is 85% of the width (918) and as high as one row more than the counted rows,
    // centred on the screen. Four rows give 5 * 194 = 970, a top of (1920 - 970) / 2 = 475 and a
    // first button one button height lower, at 637. In the last case three rows are counted, so
    // the panel ends at 572 + 776 = 1348 while "Exit" ends at 1316 + 162 = 1478.
    const std::vector<MainPageCase> cases = {
        {true, false, {81, 475, 918, 970}, {{"Back", 637}, {"Settings", 831}, {"Top Scores", 1025}, {"Exit", 1219}}},
        {true,
         true,
         {81, 378, 918, 1164},
         {{"Back", 540}, {"Settings", 734}, {"Top Scores", 928}, {"Share", 1122}, {"Exit", 1316}}},
        // One row fewer counted than drawn: "Exit" reaches below the panel.
        {false,
         false,
         {81, 572, 918, 776},
         {{"Start Game", 734}, {"Settings", 928}, {"Top Scores", 1122}, {"Exit", 1316}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "inGame " << c.inGame << " share " << c.share);
        // A new rig for each case, because the controller flags are set while the scene is being
        // built.
        MenuRig rig(c.inGame, c.share);
        const auto lines = rig.h.Frame();
        const auto boxes = Widgets(lines, "box");
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(RectOf(boxes[0]), Rect(0, 0, 1080, 1920)) << "the backdrop over the run";
        EXPECT_EQ(RectOf(boxes[1]), c.panel);
        EXPECT_EQ(boxes[1]["text"], "Main Menu");
        EXPECT_EQ(boxes[1]["font_size"], 108);
        const auto buttons = Widgets(lines, "button");
        // Fatal on purpose, since the loop below indexes the expected rows by the position of the
        // drawn buttons.
        ASSERT_EQ(buttons.size(), c.rows.size());
        for (size_t i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]["text"], c.rows[i].first);
            // The left edge centres the button: (1080 - 810) / 2 = 135.
            EXPECT_EQ(RectOf(buttons[i]), Rect(135, c.rows[i].second, 810, 162));
            EXPECT_EQ(buttons[i]["font_size"], 1080 / 16);
            EXPECT_EQ(buttons[i]["enabled"], true);
        }
        // These values are static and follow the page just drawn, so they are read only after a
        // Frame.
        EXPECT_EQ(MenuScript::buttonWidth(), 810);
        EXPECT_EQ(MenuScript::buttonHeight(), 162);
        EXPECT_EQ(MenuScript::buttonSpace(), 32);
    }
}

TEST(MenuMainPage, NoShareRowWithoutTheSocialNetworkInTheBuild) {
    // The controller allows sharing here, so only the build setting can be what removes the row.
    MenuRig rig(true, true, /*includeFacebook=*/false);
    const auto lines = rig.h.Frame();
    EXPECT_FALSE(Find(lines, "button", "Share"));
    EXPECT_EQ(MenuScript::numberOfButtons(), 4);
}

TEST(MenuMainPage, ButtonsSwitchPagesAndTheFirstResumesTheGame) {
    MenuRig rig;
    auto lines = rig.h.Frame();
    rig.Tap(lines, "Settings");
    // The page changes in this frame, but its widgets are first collected by the next one, so the
    // lines have to be fetched again before "Back" can be tapped.
    rig.h.Frame();
    EXPECT_EQ(rig.menu->currentMenu, MenuType::SettingsMenu);
    lines = rig.h.Frame();
    EXPECT_TRUE(Find(lines, "box", "Settings"));
    rig.Tap(lines, "Back");
    rig.h.Frame();
    EXPECT_EQ(rig.menu->currentMenu, MenuType::MainMenu);

    // Cleared first so that the 2 below can only come from the tap on "Top Scores".
    MenuScript::leaderboardMode() = 0;
    lines = rig.h.Frame();
    rig.Tap(lines, "Top Scores");
    rig.h.Frame();
    EXPECT_EQ(rig.menu->currentMenu, MenuType::ScoresMenu);
    EXPECT_EQ(MenuScript::leaderboardMode(), 2);  // Medium + 1
    // Set directly instead of tapping the scores page's own button, which keeps that page out of
    // this test.
    rig.menu->currentMenu = MenuType::MainMenu;

    lines = rig.h.Frame();
    rig.Tap(lines, "Back");
    rig.h.Frame();
    // The first row hides the menu and tells the controller to go on exactly once.
    EXPECT_FALSE(rig.menu->enabled());
    EXPECT_EQ(rig.controller->continued, 1);
    // Hidden on the main page, it opens there again.
    rig.menu->SetEnabled(true);
    lines = rig.h.Frame();
    EXPECT_TRUE(Find(lines, "box", "Main Menu"));
    // Checked before the tap, so that the quit request afterwards is proven to come from "Exit".
    EXPECT_FALSE(rig.h.engine().quitRequested());
    rig.Tap(lines, "Exit");
    rig.h.Frame();
    EXPECT_TRUE(rig.h.engine().quitRequested());
}

TEST(MenuSettingsPage, CaptionsFontsAndTheNameDialog) {
    MenuRig rig;
    rig.menu->currentMenu = MenuType::SettingsMenu;
    // An empty name is what gives the third row its "User Name Not Set" caption, which the test
    // later taps.
    driftace::Score::SetScoreUser("");
    auto lines = rig.h.Frame();
    const auto buttons = Widgets(lines, "button");
    ASSERT_EQ(buttons.size(), 4u);
    // Four rows again, so the first one stands at 637 as on the main page with four buttons.
    EXPECT_EQ(RectOf(buttons[0]), Rect(135, 637, 810, 162));
    // 1080 / 16 is 67 in whole numbers. The two middle rows use the smaller 54.
    EXPECT_EQ(buttons[0]["font_size"], 67);
    EXPECT_EQ(buttons[1]["font_size"], 54);  // 1080 / 20
    EXPECT_EQ(buttons[2]["text"], "User Name Not Set");
    EXPECT_EQ(buttons[2]["font_size"], 54);
    EXPECT_EQ(buttons[3]["text"], "Back");
    EXPECT_EQ(buttons[3]["font_size"], 67);

    rig.Tap(lines, "User Name Not Set");
    rig.h.Frame();
    ASSERT_TRUE(rig.menu->userNameEntry);
    EXPECT_FALSE(rig.menu->buttonsEnabled);
    lines = rig.h.Frame();
    // The page is drawn disabled but opaque, the dialog stays live.
    const auto* back = Find(lines, "button", "Back");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["enabled"], false);
    EXPECT_EQ((*back)["tint"][3], 2);
    const auto* cancel = Find(lines, "button", "Cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["enabled"], true);
    EXPECT_TRUE(Find(lines, "label", "Please Enter Name"));
    rig.Tap(lines, "Cancel");
    rig.h.Frame();
    EXPECT_FALSE(rig.menu->userNameEntry);
    EXPECT_TRUE(rig.menu->buttonsEnabled);
    EXPECT_EQ(driftace::Score::sScoreUser(), "");
}

TEST(MenuUserName, OkCutsToSixteenCharactersAndStoresAtOnce) {
    // Declared before the rig, so it is destroyed after the rig and the preference store inside
    // it.
    testing_support::TempDir dir;
    const std::string path = dir.file("prefs.db");
    MenuRig rig;
    rig.h.engine().AttachPrefs(std::make_unique<engine::PrefStore>(path));
    // Set after the store is attached, so the cases start from a name that the first of them must
    // replace.
    driftace::Score::SetScoreUser("Old");

    struct Case {
        std::optional<std::string> typed;
        int button;
        std::string expected;
    };
    // The cases share one rig and run in order, so an expected value may come from the case
    // before: "Kept" and the missing value both expect the empty name stored by the third case.
    // The first name is cut after 7 letters and signs, a space and 8 more letters, which makes 16
    // although it takes more bytes. In the last case 10 + 7 = 17 code points is one too many, so
    // the whole emoji goes rather than its last part.
    const std::vector<Case> cases = {
        {"Ève-Zoë Ångström-Łukasiewicz", driftace::PopupEditBox::BUTTON_OK, "Ève-Zoë Ångström"},
        {"日本語のなまえはとてもながいですね", driftace::PopupEditBox::BUTTON_OK, "日本語のなまえはとてもながいです"},
        {"", driftace::PopupEditBox::BUTTON_OK, ""},
        {"Kept", driftace::PopupEditBox::BUTTON_CANCEL, ""},    // Cancel changes nothing
        {std::nullopt, driftace::PopupEditBox::BUTTON_OK, ""},  // nor does no value
        {"👩‍💻 Ann", driftace::PopupEditBox::BUTTON_OK, "👩‍💻 Ann"},
        // Cut by whole characters: the family emoji (seven code points) does not fit after ten letters.
        {"abcdefghij👨‍👩‍👧‍👦", driftace::PopupEditBox::BUTTON_OK, "abcdefghij"},
    };
    for (const auto& c : cases) {
        // Puts the page in the state it has while the dialog is open, so that the check below
        // shows the handler enabling the buttons again.
        rig.menu->buttonsEnabled = false;
        rig.menu->onUserNameEntryClick(c.button, c.typed);
        EXPECT_TRUE(rig.menu->buttonsEnabled);
        EXPECT_EQ(driftace::Score::sScoreUser(), c.expected);
        EXPECT_LE(engine::utf8::Length(driftace::Score::sScoreUser()), 16u);
        // Saved at once: once the writer is done, a second store on the same file reads it.
        ASSERT_TRUE(rig.h.engine().prefs().WaitSaved());
        engine::PrefStore disk(path);
        // The fallback "absent" differs from every expected name, so an empty name that was stored
        // is told apart from a key that was never written.
        EXPECT_EQ(disk.GetString("DriftAce", "absent"), c.expected);
    }
}

// A name the server would refuse is not stored; the dialog stays open and says why.
TEST(MenuSettingsPage, ARefusedNameKeepsTheDialogWithTheReason) {
    testing_support::TempDir dir;
    MenuRig rig;
    rig.h.engine().AttachPrefs(std::make_unique<engine::PrefStore>(dir.file("prefs.db")));
    driftace::Score::SetScoreUser("Old");
    struct Case {
        std::string typed;
        std::string reason;
    };
    // The last entry contains letters and is still refused, so one invisible character is enough.
    // Each case must leave "Old" in place for the next.
    const Case cases[] = {
        {"\xE3\x85\xA4\xE3\x85\xA4\xE3\x85\xA4", "Names cannot hold invisible characters"},  // Hangul fillers
        {"\xE2\xA0\x80\xE2\xA0\x80", "A name needs a letter, a digit or an emoji"},            // Braille blanks
        {"Ann\xC2\xAD", "Names cannot hold invisible characters"},                                // soft hyphen
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        rig.menu->buttonsEnabled = false;
        rig.menu->onUserNameEntryClick(driftace::PopupEditBox::BUTTON_OK, c.typed);
        EXPECT_EQ(driftace::Score::sScoreUser(), "Old");
        EXPECT_FALSE(rig.menu->buttonsEnabled);
        // The test never taps the name button, so the dialog found here comes from the refusal
        // itself. The check is fatal because the pointer is used next.
        ASSERT_TRUE(rig.menu->userNameEntry);
        EXPECT_EQ(rig.menu->userNameEntry->bodyText, c.reason);
        // The refused text is offered again as the starting value, so the player can correct it
        // instead of retyping it.
        EXPECT_EQ(rig.menu->userNameEntry->editValueInitial, c.typed);
    }
    // A valid name after the refusals closes the dialog and frees the page, which shows that no
    // refusal state sticks.
    rig.menu->onUserNameEntryClick(driftace::PopupEditBox::BUTTON_OK, "Bob");
    EXPECT_EQ(driftace::Score::sScoreUser(), "Bob");
    EXPECT_FALSE(rig.menu->userNameEntry);
    EXPECT_TRUE(rig.menu->buttonsEnabled);
}

// The menu with the game's sound component: a panel source for the click, the avalanche source.
struct SoundRig {
    Harness h;
    MenuScript* menu = nullptr;
    engine::AudioSource* panel = nullptr;
    engine::AudioSource* avalanche = nullptr;

    explicit SoundRig(int storedSound, bool includeFacebook = false) {
        MenuScript::ResetClassState();
        MenuScript::leaderboardRefreshRequested() = false;
        driftace::SoundHelper::ResetClassState();
        driftace::ShareHelper::FBInitialized() = false;
        // Stored before the scene is built and read by SoundStateLoad at the end of the
        // constructor. That order lets a test choose whether sound starts on or off.
        h.engine().prefs().SetInt("SoundEnabled", storedSound);
        h.Build([&](engine::Scene& s) {
            s.Create("Config").AddComponent<driftace::ConfigScript>().IncludeFacebook = includeFacebook;
            auto& controller = s.Create("Controller").AddComponent<FakeController>();
            controller.allowShare = true;
            auto& sound = s.Create("Sound");
            auto& helper = sound.AddComponent<driftace::SoundHelper>();
            // The clip must be long enough to be still playing when a test checks the panel source
            // two frames after the tap.
            helper.clipMenuItem = std::make_shared<engine::AudioClip>("menu", std::vector<int16_t>(22050, 900));
            panel = &sound.AddChild("SourcePanel").AddComponent<engine::AudioSource>();
            avalanche = &sound.AddChild("SourceAvalanche").AddComponent<engine::AudioSource>();
            auto& holder = s.Create("ScriptHolder");
            menu = &holder.AddComponent<MenuScript>();
            menu->guiSkin = driftace::MakeMenuSkin(1080);
            if (includeFacebook) holder.AddComponent<driftace::ShareHelper>();
        });
        driftace::SoundHelper::SoundStateLoad();
    }
    ~SoundRig() {
        driftace::SoundHelper::ResetClassState();
        driftace::ShareHelper::FBInitialized() = false;
        MenuScript::ResetClassState();
    }
    // Runs two frames: the first handles the tap, the second draws the result, and its lines are
    // returned for the next step. A missing button is reported with EXPECT and an empty list,
    // since ASSERT cannot be used in a function that returns a value.
    std::vector<Json> TapAndRun(const std::vector<Json>& lines, const std::string& caption) {
        const Json* b = Find(lines, "button", caption);
        EXPECT_TRUE(b) << caption;
        if (!b) return {};
        const auto c = Centre(*b);
        h.input->Tap(c.x, c.y);
        h.Frame();
        return h.Frame();
    }
};

TEST(MenuSound, SoundButtonClicksOnlyWhenSwitchingOnAndTheCharacterButtonNever) {
    SoundRig rig(0);
    rig.menu->currentMenu = MenuType::SettingsMenu;
    auto lines = rig.h.Frame();
    ASSERT_TRUE(Find(lines, "button", "Sound is Off"));
    lines = rig.TapAndRun(lines, "Sound is Off");
    EXPECT_EQ(driftace::SoundHelper::sSoundEnabled(), 1);
    EXPECT_TRUE(rig.panel->isPlaying());
    ASSERT_TRUE(Find(lines, "button", "Sound is On"));
    EXPECT_EQ(rig.h.engine().prefs().GetInt("SoundEnabled", -1), 1);

    // Stops the click left over from the toggle, so that a playing source after the next tap could
    // only mean a new click.
    rig.panel->Stop();
    lines = rig.TapAndRun(lines, "Snowboard");  // no player: the caption of a snowboarder
    EXPECT_FALSE(rig.panel->isPlaying());

    // Switching off stays silent because the click comes after the toggle, when sound is already
    // disabled. Switching on above is heard for the same reason.
    lines = rig.TapAndRun(lines, "Sound is On");
    EXPECT_EQ(driftace::SoundHelper::sSoundEnabled(), 0);
    EXPECT_FALSE(rig.panel->isPlaying());
    EXPECT_TRUE(Find(lines, "button", "Sound is Off"));
}

TEST(MenuSound, PageButtonsClickAndTheRumbleStaysPausedWhileTheMenuIsUp) {
    SoundRig rig(1);
    rig.avalanche->SetClip(std::make_shared<engine::AudioClip>("rumble", std::vector<int16_t>(22050, 700)));
    // Looping keeps the rumble from running out, so the checks below see only the menu's pausing.
    rig.avalanche->SetLoop(true);
    rig.avalanche->Play();
    // The menu is hidden for a frame first, to show that the rumble plays on without it and is
    // paused within one frame of the menu's return.
    rig.menu->SetEnabled(false);
    rig.h.Frame();
    EXPECT_FALSE(rig.avalanche->isPaused());
    rig.menu->SetEnabled(true);
    auto lines = rig.h.Frame();
    EXPECT_TRUE(rig.avalanche->isPaused());
    rig.TapAndRun(lines, "Settings");
    EXPECT_TRUE(rig.panel->isPlaying());
}

// Every menu button clicks before it acts, except the sound toggle (after it) and the character
// button (never).
TEST(MenuSound, EveryPageButtonClicksExceptTheCharacterButton) {
    struct Step {
        std::string caption;
        bool clicks;
    };
    // Each step taps a caption drawn by the step before, so the order of the steps matters. The
    // source is stopped before every tap so that an earlier click cannot count for a later one.
    const auto run = [](SoundRig& rig, const std::vector<Step>& steps) {
        auto lines = rig.h.Frame();
        for (const auto& step : steps) {
            SCOPED_TRACE(step.caption);
            rig.panel->Stop();
            lines = rig.TapAndRun(lines, step.caption);
            EXPECT_EQ(rig.panel->isPlaying(), step.clicks);
        }
    };
    {
        // Each block has its own scope, so one rig is gone, with its static state reset, before
        // the next is built.
        SoundRig rig(1);
        MenuScript::leaderboardRequestPending() = true;  // no fetch starts, whatever is tapped
        rig.menu->currentMenu = MenuType::ScoresMenu;
        // The taps undo each other in pairs: "<" and ">" return to week 0, while "Weekly" turns
        // the caption into "All Time" and the next tap brings back 'w'.
        run(rig, {{"Loading\xE2\x80\xA6", true},
                  {"<", true},
                  {">", true},
                  {"Weekly", true},
                  {"All Time", true},
                  {"Back", true}});
        EXPECT_EQ(rig.menu->currentMenu, MenuType::MainMenu);
        EXPECT_EQ(MenuScript::leaderboardWeeksBack(), 0);
        EXPECT_EQ(MenuScript::leaderboardType(), 'w');
    }
    {
        SoundRig rig(1);
        rig.menu->currentMenu = MenuType::SettingsMenu;
        run(rig, {{"User Name Not Set", true}});
        EXPECT_TRUE(rig.menu->userNameEntry);
    }
    {
        SoundRig rig(1, /*includeFacebook=*/true);
        rig.h.Frames(2);  // the SDK initialises
        run(rig, {{"Share", true}});
        rig.h.Frames(3);  // the read login, then the publish login
        ASSERT_TRUE(driftace::ShareHelper::IsLoggedIn());
        // A second run draws a new frame first, so it finds the captions shown after the login
        // rather than those from before it.
        run(rig, {{"Share Link", true}, {"Feed Share", true}, {"Back", true}});
        EXPECT_EQ(rig.menu->currentMenu, MenuType::MainMenu);
    }
}

TEST(MenuScript, DifficultyHelpers) {
    EXPECT_EQ(MenuScript::GetDifficulty(1), 0);
    EXPECT_EQ(MenuScript::GetDifficulty(3), 2);
    // A mode outside the known ones falls back to 1, the medium difficulty.
    EXPECT_EQ(MenuScript::GetDifficulty(7), 1);
    EXPECT_EQ(MenuScript::GetDifficultyText(0), "Easy");
    EXPECT_EQ(MenuScript::GetDifficultyText(2), "Hard");
    EXPECT_EQ(MenuScript::GetDifficultyText(5), "");
    // Goes the other way from GetDifficulty: the mode is the difficulty plus one, so 1 gives 2 and
    // -1 gives 0.
    EXPECT_EQ(MenuScript::ModeOfDifficulty(1), 2);
    EXPECT_EQ(MenuScript::ModeOfDifficulty(-1), 0);
}

}  // namespace

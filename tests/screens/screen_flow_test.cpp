// The screens around the first run: splash (zoom and timing), the character choice, the help
// once per launch, the user-name prompt, and the menu after the back key, in a scene with the
// real controller.
#include <gtest/gtest.h>

#include "game/config_script.h"
#include "game/global_control.h"
#include "game/main_script.h"
#include "game/player_script.h"
#include "platform/prefs.h"
#include "platform/render/camera.h"
#include "scene/skins.h"
#include "scores/score.h"
#include "screens/help_script.h"
#include "screens/menu_player_select_script.h"
#include "screens/menu_popup_script.h"
#include "screens/menu_script.h"
#include "screens/splash_screen_script.h"
#include "screens_harness.h"

namespace {

using namespace screens_test;
using driftace::SplashScreenScript;
using engine::Rect;

// The objects the screens rely on: configuration, the launch's global flags, the controller,
// the camera, a (still) player with its two riders, and the screen components.
void BuildScreensScene(engine::Scene& s) {
    s.Create("Config").AddComponent<driftace::ConfigScript>().IncludeFacebook = false;
    s.Create("GlobalControl").AddComponent<driftace::GlobalControl>();
    s.Create("Controller").AddComponent<driftace::MainScript>();
    auto& cam = s.Create("Main Camera");
    cam.SetTag("MainCamera");
    cam.AddComponent<engine::Camera>();
    auto& player = s.Create("Player");
    player.SetTag("Player");
    player.AddComponent<driftace::PlayerScript>().SetEnabled(false);
    auto& character = player.AddChild("Character");
    character.AddChild("Skier");
    character.AddChild("SnowBoarder");
    driftace::AttachScreenComponents(s.Create("ScriptHolder"));
}

class ScreenFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        driftace::MainScript::ResetClassState();
        driftace::MenuScript::ResetClassState();
        driftace::MenuScript::leaderboardRefreshRequested() = false;
        driftace::Score::ResetForTests();
        h.engine().RegisterScene("Game", BuildScreensScene);
    }
    void TearDown() override {
        driftace::MainScript::ResetClassState();
        driftace::MenuScript::ResetClassState();
        driftace::Score::ResetForTests();
    }
    template <class T>
    T* Screen() {
        return h.engine().scene().Find("ScriptHolder")->GetComponent<T>();
    }
    float CameraSize() {
        return h.engine().scene().Find("Main Camera")->GetComponent<engine::Camera>()->orthographicSize();
    }
    void Tap(const std::vector<Json>& lines, const std::string& kind, const std::string& text) {
        const Json* w = Find(lines, kind, text);
        ASSERT_TRUE(w) << text;
        const auto c = Centre(*w);
        h.input->Tap(c.x, c.y);
    }
    // Frames until `done` (at most n); the last frame's trace.
    std::vector<Json> RunUntil(const std::function<bool()>& done, int n = 400) {
        std::vector<Json> lines;
        for (int i = 0; i < n && !done(); ++i) lines = h.Frame();
        return lines;
    }

    Harness h;
};

TEST(SplashScreen, CameraZoomsFromOneToTenInTwoSeconds) {
    const std::vector<std::pair<float, float>> cases = {{0, 1},       {0.1f, 1}, {0.5f, 2.5f}, {1, 5},
                                                        {1.9f, 9.5f}, {2, 10},   {2.01f, 10},  {3, 10}};
    for (auto [t, size] : cases) EXPECT_FLOAT_EQ(SplashScreenScript::OrthographicSizeAt(t), size) << t;
}

TEST_F(ScreenFlowTest, SplashThenCharacterChoiceThenHelpThenMenuOnBack) {
    h.engine().LoadSceneNow("Game");
    auto lines = h.Frame();
    auto* splash = Screen<SplashScreenScript>();
    ASSERT_TRUE(splash->enabled());
    // The band: the game's name across the screen at 40 % of its height.
    const Json* band = Find(lines, "box", "Drift Ace");
    ASSERT_TRUE(band);
    EXPECT_EQ(band->at("font_size"), 1080 / 9);
    const Rect r = RectOf(*band);
    EXPECT_EQ(r.x, 0);
    EXPECT_FLOAT_EQ(r.y, 1920 * 0.4f);
    EXPECT_EQ(r.width, 1080);
    auto skin = driftace::MakeSplashSkin(1080);
    skin->box.fontSize = 120;
    EXPECT_FLOAT_EQ(r.height, skin->box.CalcSize("Drift Ace").y * 1.1f);
    EXPECT_FLOAT_EQ(CameraSize(), 1);

    h.Frames(30);  // half a second after the splash started
    EXPECT_NEAR(CameraSize(), 2.5, 0.01);
    h.Frames(30);
    EXPECT_NEAR(CameraSize(), 5, 0.01);
    h.Frames(60);
    EXPECT_FLOAT_EQ(CameraSize(), 10);
    EXPECT_TRUE(splash->enabled());
    lines = RunUntil([&] { return !splash->enabled(); });
    // The first frame after 2.5 s (frames count from 0; the splash started in frame 0).
    EXPECT_GE(h.engine().clock().frame, 150);
    EXPECT_LE(h.engine().clock().frame, 151);

    // No character stored: the choice follows.
    auto* select = Screen<driftace::MenuPlayerSelectScript>();
    ASSERT_TRUE(select->enabled());
    lines = h.Frame();
    EXPECT_TRUE(Find(lines, "label", "Ski or Snowboard?"));
    EXPECT_FALSE(Screen<driftace::HelpScript>()->enabled());
    Tap(lines, "button", "Snowboard");
    h.Frame();
    EXPECT_FALSE(select->enabled());
    EXPECT_EQ(h.engine().prefs().GetInt("DriftAce 1.5 (c)2021 Korvalin"
                                        "Character",
                                        -1),
              0);

    // The controller opens the help at its next GUI pass.
    lines = RunUntil([&] { return Screen<driftace::HelpScript>()->enabled(); }, 3);
    lines = h.Frame();
    ASSERT_TRUE(Find(lines, "label", driftace::HelpScript::kHelpText));
    Tap(lines, "button", "OK");
    h.Frame();
    EXPECT_FALSE(Screen<driftace::HelpScript>()->enabled());

    h.input->Back();
    h.Frame();
    lines = h.Frame();
    ASSERT_TRUE(Screen<driftace::MenuScript>()->enabled());
    for (auto [caption, y] : std::vector<std::pair<std::string, float>>{
             {"Back", 637}, {"Settings", 831}, {"Top Scores", 1025}, {"Exit", 1219}}) {
        const Json* b = Find(lines, "button", caption);
        ASSERT_TRUE(b) << caption;
        EXPECT_EQ(RectOf(*b), Rect(135, y, 810, 162));
    }

    // A new run reloads the scene: neither the splash nor the help comes back.
    h.engine().LoadSceneNow("Game");
    h.Frames(200);
    EXPECT_FALSE(Screen<SplashScreenScript>()->enabled());
    EXPECT_FALSE(Screen<driftace::HelpScript>()->enabled());
    EXPECT_FALSE(Screen<driftace::MenuPlayerSelectScript>()->enabled());
}

// A player without a mouse: the first popup and the help answer to the keys alone (the
// dialog's first button has the focus, an arrow moves it, Enter or Space presses it), and the
// menu's buttons once a focus key has been pressed.
TEST_F(ScreenFlowTest, TheFirstLaunchAndTheMenuWorkWithTheKeyboardAlone) {
    h.engine().LoadSceneNow("Game");
    auto* select = Screen<driftace::MenuPlayerSelectScript>();
    RunUntil([&] { return select->enabled(); });
    auto lines = h.Frame();
    const Json* ski = Find(lines, "button", "Ski");
    ASSERT_TRUE(ski);
    EXPECT_TRUE(ski->value("focused", false)) << "the popup's first button has the focus at once";
    h.input->Step(+1);  // Right or Tab
    h.Frame();
    lines = h.Frame();
    EXPECT_TRUE(Find(lines, "button", "Snowboard")->value("focused", false));
    h.input->Return();
    h.Frame();
    h.Frame();  // the key comes up
    EXPECT_FALSE(select->enabled());
    EXPECT_EQ(h.engine().prefs().GetInt("DriftAce 1.5 (c)2021 KorvalinCharacter", -1), 0) << "the snowboarder";

    lines = RunUntil([&] { return Screen<driftace::HelpScript>()->enabled(); }, 3);
    h.Frame();
    h.input->Space();
    h.Frame();
    h.Frame();
    EXPECT_FALSE(Screen<driftace::HelpScript>()->enabled()) << "Space presses the help's OK";

    Screen<driftace::MenuScript>()->SetEnabled(true);
    h.Frame();
    for (int i = 0; i < 3; ++i) {  // Back, Settings, Top Scores
        h.input->Step(+1);
        h.Frame();
    }
    lines = h.Frame();
    EXPECT_TRUE(Find(lines, "button", "Top Scores")->value("focused", false));
    h.input->Return();
    h.Frame();
    h.Frame();
    EXPECT_EQ(Screen<driftace::MenuScript>()->currentMenu, driftace::MenuType::ScoresMenu);
}

TEST_F(ScreenFlowTest, StoredCharacterSkipsTheChoiceAndSkiStoresOne) {
    h.engine().prefs().SetInt(
        "DriftAce 1.5 (c)2021 Korvalin"
        "Character",
        1);
    h.engine().LoadSceneNow("Game");
    h.Frames(200);
    EXPECT_FALSE(Screen<SplashScreenScript>()->enabled());
    EXPECT_FALSE(Screen<driftace::MenuPlayerSelectScript>()->enabled());

    // Shown by hand, "Ski" stores 1 and closes the choice.
    h.engine().prefs().SetInt(
        "DriftAce 1.5 (c)2021 Korvalin"
        "Character",
        0);
    auto* select = Screen<driftace::MenuPlayerSelectScript>();
    select->SetEnabled(true);
    Screen<driftace::HelpScript>()->SetEnabled(false);
    auto lines = h.Frame();
    lines = h.Frame();
    Tap(lines, "button", "Ski");
    h.Frame();
    EXPECT_FALSE(select->enabled());
    EXPECT_EQ(h.engine().prefs().GetInt("DriftAce 1.5 (c)2021 Korvalin"
                                        "Character",
                                        -1),
              1);
}

TEST_F(ScreenFlowTest, SplashDrawsNothingWhileTheMenuIsUpButKeepsZooming) {
    h.engine().LoadSceneNow("Game");
    h.Frame();
    Screen<driftace::MenuScript>()->SetEnabled(true);
    const auto lines = h.Frame();
    EXPECT_FALSE(Find(lines, "box", "Drift Ace"));
    h.Frames(60);
    EXPECT_NEAR(CameraSize(), 5, 0.1);
}

TEST_F(ScreenFlowTest, NamePromptStoresTheNameAtOnceAndCloses) {
    testing_support::TempDir dir;
    h.engine().AttachPrefs(std::make_unique<engine::PrefStore>(dir.file("prefs.db")));
    h.engine().prefs().SetInt(
        "DriftAce 1.5 (c)2021 Korvalin"
        "Character",
        1);
    h.engine().LoadSceneNow("Game");
    h.Frames(200);  // past the splash
    auto* help = Screen<driftace::HelpScript>();
    help->SetEnabled(false);
    auto* prompt = Screen<driftace::MenuPopupScript>();
    prompt->SetEnabled(true);
    auto lines = h.Frame();
    lines = h.Frame();
    const Json* field = Find(lines, "text_field", "");
    ASSERT_TRUE(field);
    EXPECT_FALSE(Find(lines, "button", "Cancel"));
    const auto c = Centre(*field);
    h.input->Tap(c.x, c.y);
    h.Frame();
    h.input->Type("Ærøskøbing Ferry Captain");
    lines = h.Frame();
    Tap(lines, "button", "OK");
    h.Frame();
    EXPECT_FALSE(prompt->enabled());
    EXPECT_EQ(driftace::Score::sScoreUser(), "Ærøskøbing Ferry");
    ASSERT_TRUE(h.engine().prefs().WaitSaved());
    engine::PrefStore disk(dir.file("prefs.db"));
    EXPECT_EQ(disk.GetString("DriftAce"), "Ærøskøbing Ferry");
}

}  // namespace

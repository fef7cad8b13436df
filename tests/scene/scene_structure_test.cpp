// The scene as the game's lookups need it: names, tags, layers and the child structure of the
// tiles, the rider, the canvases and the component holders, and settings read into components.
#include "game/game_harness.h"

#include "game/boulder_script.h"
#include "platform/audio/audio.h"
#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/render/camera.h"
#include "screens/menu_popup_script.h"

namespace {

namespace sv = driftace::scene_values;
using game_test::GameHarness;

// The structure every tile shares (templates and the starting tile).
void ExpectTileStructure(const engine::GameObject& tile, const std::string& slabName, bool held = true) {
    // One helper checks three tiles, so the trace puts the tile's name on each failure. A failed
    // ASSERT leaves only this helper; the calling test goes on with its next tile.
    SCOPED_TRACE(tile.name());
    ASSERT_NE(tile.GetComponent<driftace::TileScript>(), nullptr);
    ASSERT_NE(tile.GetComponent<engine::Rigidbody>(), nullptr);
    EXPECT_TRUE(tile.GetComponent<engine::Rigidbody>()->isKinematic());
    auto* volume = tile.GetComponent<engine::BoxCollider>();
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->isTrigger());
    EXPECT_NE(tile.layer(), sv::kGroundLayer) << "trigger volumes stay off the ground layer";

    // The first two children are reached by index: child 0 holds the exits, left before top, and
    // child 1 is the coin. Putting another child in front of them breaks these checks, while the
    // slab, "Falling" and "Cliff" are found by name and may move.
    const engine::Transform& exits = tile.transform().GetChild(0);
    ASSERT_EQ(exits.childCount(), 2u);
    EXPECT_EQ(exits.GetChild(0).localPosition(), sv::kLeftExit);
    EXPECT_EQ(exits.GetChild(1).localPosition(), sv::kTopExit);

    const engine::GameObject& coin = tile.transform().GetChild(1).gameObject();
    EXPECT_EQ(coin.tag(), "Pickup");
    EXPECT_FALSE(coin.activeSelf());
    ASSERT_NE(coin.GetComponent<engine::Collider>(), nullptr);
    EXPECT_TRUE(coin.GetComponent<engine::Collider>()->isTrigger());

    // The slab's name is a parameter because templates call it "Tile" and the starting tile
    // "StartSlab". It is the tile's solid part, so it must be on the ground layer that the rider's
    // whatIsGround mask selects.
    const engine::Transform* slab = tile.transform().Find(slabName);
    ASSERT_NE(slab, nullptr);
    EXPECT_EQ(slab->gameObject().layer(), sv::kGroundLayer);
    ASSERT_NE(slab->gameObject().GetComponent<engine::BoxCollider>(), nullptr);
    EXPECT_FALSE(slab->gameObject().GetComponent<engine::BoxCollider>()->isTrigger());

    const engine::Transform* falling = tile.transform().Find("Falling");
    ASSERT_NE(falling, nullptr);
    EXPECT_GE(falling->childCount(), 2u);
    for (size_t i = 0; i < falling->childCount(); ++i) {
        const engine::GameObject& b = falling->GetChild(i).gameObject();
        ASSERT_NE(b.GetComponent<driftace::BoulderScript>(), nullptr);
        // Boulders stay kinematic until their landslide runs. The starting tile passes held =
        // false because its slide has already run, so only the components and the rotation are
        // checked there.
        if (held) {
            EXPECT_TRUE(b.GetComponent<engine::Rigidbody>()->isKinematic());
        }
        EXPECT_EQ(b.transform().localRotation(), engine::Quat::Identity());
    }

    const engine::Transform* cliff = tile.transform().Find("Cliff");
    ASSERT_NE(cliff, nullptr);
    EXPECT_EQ(cliff->gameObject().tag(), "Cliff");
    EXPECT_TRUE(cliff->gameObject().GetComponent<engine::Collider>()->isTrigger());
    EXPECT_EQ(cliff->localPosition(), sv::kCliffCell);
}

TEST(SceneStructure, TilesTemplatesAndTheStartingTile) {
    ExpectTileStructure(*driftace::MakeTileTemplate(driftace::TileKind::Left), "Tile");
    ExpectTileStructure(*driftace::MakeTileTemplate(driftace::TileKind::Top), "Tile");
    // The two templates above are checked without a running game; only the starting tile needs a
    // loaded scene.
    GameHarness h;
    engine::GameObject* start = h.scene().Find("StartTile");
    ASSERT_NE(start, nullptr);
    ExpectTileStructure(*start, "StartSlab", false);  // its landslide ran at the start
    // If this slab were also named "Tile", the scene-wide search below could stop at it instead of
    // at the slab under Chain()[1].
    EXPECT_EQ(start->transform().Find("Tile"), nullptr) << "the starting slab is not one of the course's";
    // The first "Tile" a search finds is the oldest pooled tile on the course.
    EXPECT_EQ(h.scene().Find("Tile")->parent(), h.Chain()[1]);
    EXPECT_NE(h.scene().Find("FallResetPos"), nullptr);
    EXPECT_NE(h.scene().Find("Reset"), nullptr);
    EXPECT_EQ(h.tiles().tileTemplates.size(), 2u);
}

TEST(SceneStructure, TheRiderAndItsCamera) {
    // The intro is kept so that the camera size can be read before the splash begins to change it.
    // SkipIntro then leads to the state in which the rider is checked.
    GameHarness h({.skip_intro = false});
    ASSERT_FLOAT_EQ(engine::Camera::Main(h.scene())->orthographicSize(), sv::kOrthographicSize)
        << "where the splash zoom ends";
    h.SkipIntro();
    engine::GameObject* player = h.scene().Find("Player");
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->tag(), "Player");
    auto* body = player->GetComponent<engine::Rigidbody>();
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->freezeRotation());
    EXPECT_FALSE(body->isKinematic());
    EXPECT_NE(player->GetComponent<engine::CapsuleCollider>(), nullptr);
    auto& script = *player->GetComponent<driftace::PlayerScript>();
    EXPECT_EQ(script.speed, sv::kRiderSpeed);
    // whatIsGround is a bit mask, not a layer number, so the layer is turned into its bit before
    // comparing.
    EXPECT_EQ(script.whatIsGround, engine::Physics::LayerBit(sv::kGroundLayer));
    EXPECT_TRUE(script.contactPoint);
    EXPECT_TRUE(script.IsGrounded()) << "the rider starts on the snow";
    const engine::Transform* character = player->transform().Find("Character");
    ASSERT_NE(character, nullptr);
    EXPECT_NE(character->Find("Skier"), nullptr);
    EXPECT_NE(character->Find("SnowBoarder"), nullptr);
    // The camera is looked up by tag, and it must be a child of the rider so that it moves along
    // with it.
    engine::GameObject* cam = h.scene().FindWithTag("MainCamera");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->name(), "Main Camera");
    EXPECT_EQ(cam->parent(), player);
    auto* camera = cam->GetComponent<engine::Camera>();
    ASSERT_NE(camera, nullptr);
    // Cutting the splash short may leave the zoom unfinished, and the screen positions below
    // depend on the size, so the final size is set by hand.
    camera->SetOrthographicSize(sv::kOrthographicSize);  // the splash was cut short
    // The rider is on screen, in the lower half, with the course ahead above it.
    const engine::Vec3 on_screen = camera->WorldToScreenPoint(player->transform().position(), 1080, 1920);
    // On a 1080 by 1920 screen the rider must lie between x 324 and 756 and between y 288 and 864.
    // Screen y grows upwards, so 864 is still below the middle at 960.
    EXPECT_GT(on_screen.x, 1080 * 0.3f);
    EXPECT_LT(on_screen.x, 1080 * 0.7f);
    EXPECT_GT(on_screen.y, 1920 * 0.15f);
    EXPECT_LT(on_screen.y, 1920 * 0.45f);
    // Entry 8 of the chain lies further along the course, and its larger y shows that the course
    // runs up the screen from the rider.
    const engine::Vec3 ahead = camera->WorldToScreenPoint(h.Chain()[8]->transform().position(), 1080, 1920);
    EXPECT_GT(ahead.y, on_screen.y);
}

TEST(SceneStructure, CanvasesPanelAndRestartControl) {
    GameHarness h;
    auto& p = h.player();
    EXPECT_GE(p.scoreTexts.size(), 4u);
    for (auto& t : p.scoreTexts) EXPECT_TRUE(t);
    EXPECT_TRUE(p.scoreText);
    EXPECT_TRUE(p.background);
    // The high score mark and the restart control both start switched off; a scene that leaves
    // either one active would show it during the run.
    EXPECT_FALSE(p.newHighScore->gameObject().activeSelf());
    EXPECT_GT(p.gameOverAnim->ClipLength("Show"), 0.0f);
    EXPECT_FALSE(p.resetBtn->activeSelf());
    EXPECT_TRUE(p.ps);
    auto* manager = driftace::CombatTextManager::Instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->textTemplate->GetComponent<driftace::CombatText>());
    EXPECT_TRUE(manager->textTemplate->GetComponent<engine::UIText>());
    EXPECT_EQ(manager->canvasTransform->GetComponent<engine::Canvas>()->mode(), engine::Canvas::Mode::WorldSpace);

    // The restart control is a canvas button that reloads the scene, not under the menu.
    engine::GameObject* player = &p.gameObject();
    // The control is inactive at the start, so the test switches it on by hand instead of playing
    // until the rider falls.
    p.resetBtn->SetActive(true);
    p.resetBtn->GetComponent<engine::UIButton>()->Click();
    h.Frame();
    // A reload builds a new rider, so a different address proves that it happened. The old pointer
    // is only compared and must not be followed, as its object belonged to the replaced scene; the
    // same holds for p.
    EXPECT_NE(h.scene().Find("Player"), player);
}

TEST(SceneStructure, HoldersOfTheControllerScreensSoundAndTracking) {
    game_test::HarnessOptions o;
    // With the intro kept, the splash can be seen both before its first frame, when it is still
    // disabled, and after it.
    o.skip_intro = false;
    o.menu_icon = true;
    GameHarness h(o);
    engine::GameObject* holder = h.scene().Find("ScriptHolder");
    ASSERT_NE(holder, nullptr);
    EXPECT_NE(holder->GetComponent<driftace::MainScript>(), nullptr);
    EXPECT_TRUE(holder->GetComponent<driftace::ConfigScript>()->IncludeMenuIcon);
    EXPECT_FALSE(holder->GetComponent<driftace::ConfigScript>()->IncludeFacebook);
    EXPECT_TRUE(holder->GetComponent<driftace::MainScript>()->menuButtonTexture);
    // These screens share one holder and must all be disabled when the scene is built. The checks
    // stand before the first Frame because the splash turns itself on there.
    EXPECT_FALSE(holder->GetComponent<driftace::MenuScript>()->enabled());
    EXPECT_FALSE(holder->GetComponent<driftace::MenuPopupScript>()->enabled());
    EXPECT_FALSE(holder->GetComponent<driftace::HelpScript>()->enabled());
    EXPECT_FALSE(holder->GetComponent<driftace::MenuPlayerSelectScript>()->enabled());
    EXPECT_FALSE(holder->GetComponent<driftace::SplashScreenScript>()->enabled());
    h.Frame();
    EXPECT_TRUE(driftace::Overlays::Get<driftace::SplashScreenScript>(driftace::Overlay::Splash)->enabled())
        << "the splash enables itself";
    EXPECT_TRUE(driftace::Overlays::Get<driftace::MenuScript>(driftace::Overlay::Menu));
    EXPECT_EQ(driftace::MainScript::playerScript().get(), &h.player());

    engine::GameObject* global = h.scene().Find("GlobalControl");
    ASSERT_NE(global, nullptr);
    // The static instance must be the very component in the scene, not a second one made
    // elsewhere.
    EXPECT_EQ(driftace::GlobalControl::Instance().get(), global->GetComponent<driftace::GlobalControl>());

    engine::GameObject* sound = h.scene().Find("SoundHelper");
    ASSERT_NE(sound, nullptr);
    auto& helper = *sound->GetComponent<driftace::SoundHelper>();
    for (auto* src : {&helper.sourcePanel, &helper.sourceCoin, &helper.sourcePlayer1, &helper.sourcePlayer2,
                      &helper.sourceAvalanche})
        EXPECT_TRUE(*src);
    for (auto* clip : {&helper.clipMenuItem, &helper.clipGo, &helper.clipCoin, &helper.clipCarve, &helper.clipAvalanche,
                       &helper.clipFallOff, &helper.clipHitTerrain}) {
        // The reference is asserted before it is followed for the length, so a missing clip ends
        // the test here rather than crashing it.
        ASSERT_TRUE(*clip);
        EXPECT_GT((*clip)->length(), 0.0);
    }

    engine::GameObject* tracking = h.scene().Find("Tools");
    ASSERT_NE(tracking, nullptr);
    // The strings and switches below show that the harness settings arrive in the component's own
    // fields.
    auto& tools = *tracking->GetComponent<driftace::Tools>();
    EXPECT_EQ(tools.apiKey, "test-key");
    EXPECT_EQ(tools.secret, "test-secret");
    EXPECT_EQ(tools.appPackageName, "com.example.driftace");
    EXPECT_EQ(tools.appVersionName, "1.5");
    EXPECT_FALSE(tools.UseLibraryTracking);
    EXPECT_FALSE(tools.UseEngineTracking);
}

TEST(SceneStructure, KeptObjectsSurviveAReloadWithoutDuplicates) {
    GameHarness h;
    // Unlike the rider, this object has to outlive the reload, so its address is kept to show
    // afterwards that it was not built anew.
    auto* global = driftace::GlobalControl::Instance().get();
    h.tiles().ResetGame();
    h.Frame(2);
    EXPECT_EQ(driftace::GlobalControl::Instance().get(), global);
    // Each comparison adds 0 or 1. Rebuilding the scene must not leave a second GlobalControl or
    // ScriptHolder beside the first, which would raise a count to 2.
    int globals = 0, holders = 0;
    h.scene().ForEachActive([&](engine::GameObject& o) {
        globals += o.GetComponent<driftace::GlobalControl>() != nullptr;
        holders += o.name() == "ScriptHolder";
    });
    EXPECT_EQ(globals, 1);
    EXPECT_EQ(holders, 1);
    // Tiles left over from the old scene would push the chain above 51.
    EXPECT_EQ(h.Chain().size(), 51u);
}

}  // namespace

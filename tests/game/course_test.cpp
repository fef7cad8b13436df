// The course: pools and the chain, refills and coin odds, landslides, tiles going back to their
// pools, the collapse after a run, and boulder recycling.
#include "game/game_harness.h"

#include "game/boulder_script.h"

namespace {

using driftace::BoulderScript;
using driftace::TileManager;
using driftace::TileScript;
using game_test::GameHarness;

// Stands in for the rider when a test calls a tile's trigger directly. The Player must have a
// collider, as the result is dereferenced unchecked.
engine::Collider& PlayerCollider(GameHarness& h) { return *h.player().gameObject().GetComponent<engine::Collider>(); }

// Counts only active objects without a parent, so tiles waiting in a pool are left out. Each match
// adds 1 because the condition converts to 0 or 1.
size_t CountActiveTiles(GameHarness& h, const std::string& name) {
    size_t n = 0;
    h.scene().ForEachActive([&](engine::GameObject& o) { n += o.parent() == nullptr && o.name() == name; });
    return n;
}

// Compares addresses, as tiles of a kind share one name.
bool InPool(const TileManager::TileStack& pool, const engine::GameObject& tile) {
    for (auto& r : pool)
        if (r.get() == &tile) return true;
    return false;
}

TEST(CourseStart, HundredOfEachKindFiftySpawnedInOneChainOnTheExitPoints) {
    GameHarness h;
    TileManager& tm = h.tiles();
    const size_t left_on = CountActiveTiles(h, "LeftTile"), top_on = CountActiveTiles(h, "TopTile");
    EXPECT_EQ(left_on + top_on, 50u);
    // Which kind is drawn varies, so only the sums are fixed: 50 tiles out on the course, and for
    // each kind 100 when the pool and the course are added together.
    EXPECT_EQ(tm.leftTiles.size() + left_on, 100u);
    EXPECT_EQ(tm.topTiles.size() + top_on, 100u);
    for (auto& r : tm.leftTiles) EXPECT_FALSE(r->activeSelf());

    const auto chain = h.Chain();
    // The starting tile plus the 50 spawned ones; currentTile is the far end, where the next tile
    // will be attached.
    ASSERT_EQ(chain.size(), 51u);
    EXPECT_EQ(chain.front()->name(), "StartTile");
    EXPECT_EQ(tm.currentTile.get(), chain.back());
    for (size_t i = 1; i < chain.size(); ++i) {
        // The exit point depends on the kind of the tile being attached, not of the one before it.
        // Child 0 of a tile holds the exits, indexed by kTop and kLeft.
        const int k = chain[i]->name() == "TopTile" ? TileManager::kTop : TileManager::kLeft;
        const engine::Vec3 exit = chain[i - 1]->transform().GetChild(0).GetChild(k).position();
        EXPECT_LT(Distance(chain[i]->transform().position(), exit), 1e-4f) << "tile " << i;
    }
}

TEST(CourseRefill, AnEmptyPoolAddsTenOfEachKind) {
    GameHarness h;
    TileManager& tm = h.tiles();
    const size_t top = tm.topTiles.size();
    // Emptying one pool is enough: the next spawn refills both. The new tile may then come from
    // either kind, so each pool is only known to have gained at least nine.
    tm.SetLeftTiles({});
    tm.SpawnTile();
    // Ten of each were made; one of them went onto the course.
    EXPECT_EQ(tm.leftTiles.size() + tm.topTiles.size(), top + 20 - 1);
    EXPECT_GE(tm.leftTiles.size(), 9u);
    EXPECT_GE(tm.topTiles.size(), top + 9);
    EXPECT_EQ(h.Chain().size(), 52u);
}

TEST(CourseCoins, GrowRarerAsTheyArePlacedAndStayOnUncollected) {
    GameHarness h;
    TileManager& tm = h.tiles();
    // Over many tiles the count follows 1/10, 1/11 ... then 1/25 per tile: about 85 in 2000.
    const int before = tm.spawnedTileCount;
    // Together with the 50 tiles from the start this makes 2000. The draws are random, so the
    // bounds are set well apart on both sides of 85.
    for (int i = 0; i < 1950; ++i) tm.SpawnTile();
    EXPECT_GT(tm.spawnedTileCount, 55);
    EXPECT_LT(tm.spawnedTileCount, 120);
    EXPECT_GE(tm.spawnedTileCount, before);
    int on = 0;
    for (engine::GameObject* t : h.Chain())
        on += t != h.Chain().front() && t->transform().GetChild(1).gameObject().activeSelf();
    // Despite its name, spawnedTileCount counts coins placed and not tiles: it equals the number
    // of tiles whose child 1, the coin, is switched on.
    EXPECT_EQ(on, tm.spawnedTileCount) << "one coin per placement, none on the starting tile";
}

TEST(CourseCoins, AnUncollectedCoinComesBackWithItsTile) {
    GameHarness h;
    TileManager& tm = h.tiles();
    engine::GameObject& tile = *h.Chain()[2];
    engine::GameObject& coin = tile.transform().GetChild(1).gameObject();
    coin.SetActive(true);
    h.tile(tile).OnTriggerExit(PlayerCollider(h));
    // Just past the 3.5 seconds after which a tile returns to its pool.
    h.Seconds(3.6);
    ASSERT_FALSE(tile.activeSelf());
    // Spawns until this very tile is drawn again. Its coin must still be on, so pooling a tile
    // does not switch its coin off.
    for (int i = 0; i < 400 && !tile.activeSelf(); ++i) tm.SpawnTile();
    ASSERT_TRUE(tile.activeSelf()) << "the tile was drawn again";
    EXPECT_TRUE(coin.activeSelf());
}

TEST(CourseReturn, ALeftTileIsBackInItsPoolThreeAndAHalfSecondsLater) {
    GameHarness h;
    TileManager& tm = h.tiles();
    engine::GameObject& tile = *h.Chain()[3];
    // The fourth tile of the chain can be of either kind, so the pool to watch is chosen by its
    // name.
    auto& pool = tile.name() == "LeftTile" ? tm.leftTiles : tm.topTiles;
    engine::GameObject* slab = h.scene().Find("Tile");  // the oldest slab on the course
    h.tile(tile).OnTriggerExit(PlayerCollider(h));
    EXPECT_EQ(h.Chain().size(), 52u) << "leaving asks for a new tile at the far end";
    // The waits add up to 1.45, 1.55, 3.4 and 3.55 seconds. They bracket the two delays: 1.5 until
    // the slab goes, 3.5 until the tile is pooled.
    h.Seconds(1.45);
    EXPECT_TRUE(slab->activeSelf());
    h.Seconds(0.1);
    EXPECT_FALSE(slab->activeSelf()) << "the oldest slab falls away after the delay";
    h.Seconds(1.85);
    EXPECT_TRUE(tile.activeSelf());
    EXPECT_FALSE(InPool(pool, tile));
    h.Seconds(0.15);
    EXPECT_FALSE(tile.activeSelf());
    EXPECT_TRUE(InPool(pool, tile));
    EXPECT_TRUE(slab->activeSelf()) << "the hidden slab is put back when the tile is pooled";
    EXPECT_FALSE(h.tile(tile).landSlideStarted) << "ready to slide again";
    // The boulders must be held and back at their saved places before the tile is reused, or it
    // would return to the course with them already scattered.
    for (auto& b : tile.transform().Find("Falling")->gameObject().children()) {
        EXPECT_TRUE(b->GetComponent<engine::Rigidbody>()->isKinematic());
        EXPECT_EQ(b->transform().localPosition(), b->GetComponent<BoulderScript>()->savedPosition);
    }
}

// The starting tile belongs to neither pool. Leaving it clears its landslide like any other
// tile's, but it stays active.
TEST(CourseReturn, TheStartingTileIsResetButStays) {
    GameHarness h;
    engine::GameObject& start = *h.scene().Find("StartTile");
    h.tile(start).OnTriggerExit(PlayerCollider(h));
    h.Seconds(3.6);
    EXPECT_TRUE(start.activeSelf());
    EXPECT_FALSE(h.tile(start).landSlideStarted);
}

TEST(CourseLandslide, FiveOnTheFirstEntryThenOneNewPerTile) {
    GameHarness h;
    const auto chain = h.Chain();
    EXPECT_EQ(h.tiles().lastPlayerTile.get(), chain[0]) << "the rider stands on the starting tile";
    // Entering a tile starts it and the four after it. Here that is indices 0 to 4; entering tile
    // 1 covers 1 to 5, and only 5 is new.
    for (int i = 0; i <= 4; ++i) EXPECT_TRUE(h.tile(*chain[i]).landSlideStarted) << i;
    EXPECT_FALSE(h.tile(*chain[5]).landSlideStarted);
    // Released a frame after the start: the boulders fall under physics.
    auto& boulder = *chain[2]->transform().Find("Falling")->GetChild(0).gameObject().GetComponent<engine::Rigidbody>();
    // Kinematic bodies are not moved by physics, so clearing that flag is what releases a boulder,
    // and tile 5 still holds its own.
    EXPECT_FALSE(boulder.isKinematic());
    auto& held = *chain[5]->transform().Find("Falling")->GetChild(0).gameObject().GetComponent<engine::Rigidbody>();
    EXPECT_TRUE(held.isKinematic());

    ASSERT_TRUE(h.SteerUntil([&] { return h.tiles().lastPlayerTile.get() == chain[1]; }));
    EXPECT_TRUE(h.tile(*chain[5]).landSlideStarted);
    EXPECT_FALSE(h.tile(*chain[6]).landSlideStarted);
}

TEST(CourseLandslide, ADeepRecursionStopsAtTheEndOfTheChain) {
    GameHarness h;
    const auto chain = h.Chain();
    // Fourteen levels from tile 45 would reach 59, but the chain ends at 50. The recursion has to
    // stop there without a next tile. It goes forward only, so tile 44 is untouched.
    h.tile(*chain[45]).StartLandSlideRecursive(14);
    for (size_t i = 45; i < chain.size(); ++i) EXPECT_TRUE(h.tile(*chain[i]).landSlideStarted);
    EXPECT_FALSE(h.tile(*chain[44]).landSlideStarted);
    // Level 0 starts the tile itself and nothing beyond it.
    h.tile(*chain[7]).StartLandSlideRecursive(0);
    EXPECT_TRUE(h.tile(*chain[7]).landSlideStarted);
    EXPECT_FALSE(h.tile(*chain[8]).landSlideStarted);
}

TEST(CourseCollapse, AfterARunTheCourseCrumblesAndNothingGoesBackToThePools) {
    GameHarness h;
    ASSERT_TRUE(h.SteerUntil([&] { return h.player().score >= 4; }));
    // Taken before the death. Eight seconds later the pools may not have grown, although the
    // normal return takes only 3.5.
    const size_t pooled = h.tiles().leftTiles.size() + h.tiles().topTiles.size();
    // Counts the slabs still showing; the number must fall between each of the three readings.
    auto slabs = [&] {
        size_t n = 0;
        h.scene().ForEachActive([&](engine::GameObject& o) { n += o.name() == "Tile"; });
        return n;
    };
    h.player().PlayerDead();
    const size_t at_death = slabs();
    h.Seconds(3);
    const size_t mid = slabs();
    h.Seconds(5);
    EXPECT_LT(mid, at_death);
    EXPECT_LT(slabs(), mid) << "the collapse spreads";
    EXPECT_LE(h.tiles().leftTiles.size() + h.tiles().topTiles.size(), pooled);
}

TEST(CourseCollapse, WidensSixToFourteenASecondApartFromTheLastTileEnteredAtEachStep) {
    GameHarness h;
    const auto chain = h.Chain();
    ASSERT_EQ(h.tiles().lastPlayerTile.get(), chain[0]);
    // The furthest tile from `from` up to which every tile along the chain is sliding.
    auto reach = [&](size_t from) {
        size_t i = from;
        while (i + 1 < chain.size() && h.tile(*chain[i + 1]).landSlideStarted) ++i;
        return i;
    };
    ASSERT_EQ(reach(0), 4u) << "the rider's entry";
    h.player().PlayerDead();  // standing, not playing: the only call
    // Six levels from tile 0 reach index 6, two further than the rider's entry had already
    // started.
    EXPECT_EQ(reach(0), 6u) << "six levels at once";
    // Half a second in, so that this and the later checks fall midway between the one-second steps
    // and not on one.
    h.Seconds(0.5);
    EXPECT_EQ(reach(0), 6u);
    h.Seconds(1);
    EXPECT_EQ(reach(0), 8u);
    // The last tile is looked up again at every step.
    ASSERT_FALSE(h.tile(*chain[20]).landSlideStarted);
    // Moves the last tile entered far ahead, to a part of the chain not yet sliding, so the two
    // starting points can be told apart. The next step must reach 20 + 10 = 30, while the stretch
    // from tile 0 stays at 8.
    h.tiles().lastPlayerTile = chain[20]->ref();
    h.Seconds(1);
    EXPECT_EQ(reach(20), 30u) << "ten levels from the new last tile";
    EXPECT_EQ(reach(0), 8u);
    h.Seconds(1);
    EXPECT_EQ(reach(20), 32u);
    h.Seconds(1);
    EXPECT_EQ(reach(20), 34u);
    // Long enough for one more step, which must not come: 20 + 14 = 34 stays the furthest.
    h.Seconds(1.5);
    EXPECT_EQ(reach(20), 34u) << "fourteen is the last step";
}

TEST(CourseBoulders, RecycleBelowTheResetHeightWithTheSpeedCapped) {
    GameHarness h;
    engine::GameObject& b = h.Chain()[1]->transform().Find("Falling")->GetChild(0).gameObject();
    auto& body = *b.GetComponent<engine::Rigidbody>();
    auto& script = *b.GetComponent<BoulderScript>();
    ASSERT_FALSE(body.isKinematic());
    EXPECT_FLOAT_EQ(script.restart, driftace::scene_values::kResetHeight);
    EXPECT_EQ(script.resetAfterFallPosition, driftace::scene_values::kFallResetPosition);

    // One unit below the limit, which is where the recycling applies. Update is called directly,
    // so no physics step changes the velocity between setting it and reading it.
    b.transform().SetPosition({0, driftace::scene_values::kResetHeight - 1, 0});
    body.SetVelocity({0, -40, 0});
    b.GetComponent<BoulderScript>()->Update();
    EXPECT_EQ(b.transform().localPosition(), script.resetAfterFallPosition);
    // The speed of 40 is cut to 16 and the direction is kept, so the boulder still moves down.
    EXPECT_NEAR(Length(body.velocity()), 16.0f, 1e-3f);
    EXPECT_LT(body.velocity().y, 0.0f);
    // Slower boulders keep their speed.
    b.transform().SetPosition({0, driftace::scene_values::kResetHeight - 1, 0});
    // The speed here is 5 (sides 3 and 4), under the cap, so the velocity must come back exactly
    // as set.
    body.SetVelocity({3, -4, 0});
    b.GetComponent<BoulderScript>()->Update();
    EXPECT_EQ(body.velocity(), engine::Vec3(3, -4, 0));

    // Released boulders keep streaming down for as long as the tile is out.
    h.Seconds(4);
    EXPECT_GT(b.transform().position().y, driftace::scene_values::kResetHeight);
    // Reset undoes all that falling changed: the body is held again, with no velocity, at its
    // saved place and without rotation.
    script.Reset();
    EXPECT_TRUE(body.isKinematic());
    EXPECT_EQ(body.velocity(), engine::Vec3(0, 0, 0));
    EXPECT_EQ(b.transform().localPosition(), script.savedPosition);
    EXPECT_EQ(b.transform().localRotation(), engine::Quat::Identity());
}

TEST(CourseCoins, SpinOnlyWhileActive) {
    GameHarness h;
    engine::GameObject& tile = *h.Chain()[6];
    engine::Transform& coin = tile.transform().GetChild(1);
    coin.gameObject().SetActive(true);
    // Starting from no rotation makes the angle after one second equal to the turning speed, about
    // 30 degrees a second around y.
    coin.SetLocalRotation(engine::Quat::Identity());
    h.Seconds(1);
    EXPECT_NEAR(coin.localEulerAngles().y, 30.0f, 0.6f);
    coin.gameObject().SetActive(false);
    const engine::Quat q = coin.localRotation();
    h.Seconds(1);
    // Compared exactly, since an inactive coin gets no update and must not turn at all.
    EXPECT_EQ(coin.localRotation(), q);
}

}  // namespace

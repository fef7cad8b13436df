// The physics module's promises to the game: trigger pairs and their events, the sphere query by
// layer, kinematic bodies and their release, and the two rules that tie bodies to transforms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/physics/physics.h"

using engine::BoxCollider;
using engine::CapsuleCollider;
using engine::Collider;
using engine::ComponentOf;
using engine::Engine;
using engine::GameObject;
using engine::Physics;
using engine::PhysicsWorld;
using engine::Rigidbody;
using engine::Scene;
using engine::SphereCollider;
using engine::Transform;
using engine::Vec3;

namespace {

using EventLog = std::shared_ptr<std::vector<std::string>>;

// Notes every trigger hook as "<label> enter|exit <other object>".
class TriggerLog : public ComponentOf<TriggerLog> {
public:
    TriggerLog(EventLog log, std::string label) : log_(std::move(log)), label_(std::move(label)) {}
    void OnTriggerEnter(Collider& other) override { log_->push_back(label_ + " enter " + other.gameObject().name()); }
    void OnTriggerExit(Collider& other) override { log_->push_back(label_ + " exit " + other.gameObject().name()); }

private:
    // The components of a test share one vector, so the order of its entries is the order in which
    // the hooks ran, across objects as well as within one.
    EventLog log_;
    std::string label_;
};

// Picks coins up the way the rider does: the coin's object is switched off in the hook.
class Picker : public ComponentOf<Picker> {
public:
    explicit Picker(EventLog log) : log_(std::move(log)) {}
    // Changes the scene from inside a trigger hook, which the module has to withstand while it is
    // still handing out events. The name is noted first. Switching the coin off ends the pair
    // without an exit, so a "left" entry would mean that the rider moved out of a coin that was
    // still active.
    void OnTriggerEnter(Collider& other) override {
        log_->push_back("picked " + other.gameObject().name());
        other.gameObject().SetActive(false);
    }
    void OnTriggerExit(Collider& other) override { log_->push_back("left " + other.gameObject().name()); }

private:
    EventLog log_;
};

// Each test gets its own engine with a physics module, builds a scene, runs frames and then
// compares the log or the transforms. Nothing happens between frames, so a change made by a test
// takes its course only in the next call of Frames or RunFrame, apart from what the queries check
// themselves.
class PhysicsTest : public ::testing::Test {
protected:
    PhysicsTest() : world(engine.AddModule(std::make_shared<PhysicsWorld>())) {}

    // The default frame of 1/60 s is shorter than the physics step of 0.02 s, so one frame may run
    // no step at all: 60 frames give 50 steps. Three frames cover 0.05 s and so contain at least
    // two steps, which is why the tests wait that long for events.
    void Frames(int n, float dt = 1.0f / 60) {
        for (int i = 0; i < n; ++i) engine.RunFrame(dt);
    }

    // With kinematic false the body is dynamic and falls unless gravity is switched off too. The
    // reference returned lets a test go on to set a velocity or freeze the rotation in the same
    // statement.
    static Rigidbody& Body(GameObject& o, bool kinematic, bool gravity = true) {
        auto& rb = o.AddComponent<Rigidbody>();
        rb.SetKinematic(kinematic);
        rb.SetUseGravity(gravity);
        return rb;
    }
    static Collider& Trigger(Collider& c) {
        c.SetTrigger(true);
        return c;
    }

    // Keeps the order in which the query returned the colliders, so a comparison with a list of
    // several names also checks that order.
    std::vector<std::string> Names(const std::vector<Collider*>& found) {
        std::vector<std::string> out;
        for (auto* c : found) out.push_back(c->gameObject().name());
        return out;
    }

    // Must stay declared before world: members are initialised in the order of declaration, and
    // the constructor calls AddModule on this engine to get the reference that world holds.
    Engine engine;
    PhysicsWorld& world;
    EventLog log = std::make_shared<std::vector<std::string>>();
};

TEST_F(PhysicsTest, FallingBodyEntersAndLeavesTriggerOncePerPairOnEveryComponentOfBothObjects) {
    engine.BuildScene([&](Scene& s) {
        // The zone's parent must hear nothing: events go to the owners of the colliders only.
        auto& holder = s.Create("Holder");
        holder.AddComponent<TriggerLog>(log, "holder");
        auto& zone = holder.AddChild("Zone");
        zone.transform().SetLocalPosition({0, 5, 0});
        Trigger(zone.AddComponent<BoxCollider>(Vec3{2, 1, 2}));
        zone.AddComponent<TriggerLog>(log, "zone1");
        zone.AddComponent<TriggerLog>(log, "zone2");
        auto& ball = s.Create("Ball");
        // The zone spans y 4.5 to 5.5 and the ball has a radius of 0.25, so they overlap while the
        // ball's centre is between 5.75 and 4.25. Falling from 8 it gets there after about 0.68 s
        // and is out again after about 0.87 s, well within the 2 s that are run.
        ball.transform().SetPosition({0, 8, 0});
        Body(ball, false);
        ball.AddComponent<SphereCollider>(0.25f);
        ball.AddComponent<TriggerLog>(log, "ball");
    });
    Frames(120);  // 2 s: the ball falls through the zone and far below it

    // The trigger's object hears of the pair before the other one, and the components of one
    // object hear of it in the order in which they were added. The whole log is compared, so a
    // repeated event or an entry from the holder fails the test.
    const std::vector<std::string> expected = {"zone1 enter Ball", "zone2 enter Ball", "ball enter Zone",
                                               "zone1 exit Ball",  "zone2 exit Ball",  "ball exit Zone"};
    EXPECT_EQ(*log, expected);
    EXPECT_LT(engine.scene().Find("Ball")->transform().position().y, 0.0f);
}

TEST_F(PhysicsTest, TriggerOnAChildOfAFallingBodyTravelsWithIt) {
    engine.BuildScene([&](Scene& s) {
        auto& marker = s.Create("Marker");
        marker.AddComponent<BoxCollider>(Vec3{1, 0.2f, 1});
        auto& carrier = s.Create("Carrier");  // a body with no solid collider of its own
        carrier.transform().SetPosition({0, 3, 0});
        Body(carrier, false);
        auto& sensor = carrier.AddChild("Sensor");
        Trigger(sensor.AddComponent<SphereCollider>(0.2f));
        sensor.AddComponent<TriggerLog>(log, "sensor");
    });
    // The sensor has radius 0.2 and the marker reaches 0.1 above and below the origin, so they
    // overlap while the sensor's centre is between y 0.3 and -0.3. From a height of 3 that lasts
    // from about 0.74 s to 0.82 s, a few steps within the one second run here.
    Frames(60);
    EXPECT_EQ(*log, (std::vector<std::string>{"sensor enter Marker", "sensor exit Marker"}));
}

// One combination of bodies and trigger flags for two colliders that overlap from the start. The
// last field says whether this combination should report the pair at all.
struct PairCase {
    const char* name;
    int trigger_body;  // 0 none, 1 kinematic body, 2 same body as the other collider
    int other_body;    // 0 none, 1 kinematic body
    bool other_trigger;
    bool events;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class TriggerPairTest : public PhysicsTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(TriggerPairTest, PairCountsOnlyWhenABodyIsInvolved) {
    const PairCase c = GetParam();
    engine.BuildScene([&](Scene& s) {
        auto& a = s.Create("A");
        // Both 1 and 2 put a kinematic body on A; they differ in where B is created below. With 2,
        // B is a child without a body of its own, so its collider belongs to A's body and the pair
        // must stay silent.
        if (c.trigger_body != 0) Body(a, true);
        Trigger(a.AddComponent<BoxCollider>(Vec3{2, 2, 2}));
        a.AddComponent<TriggerLog>(log, "a");
        // Overlapping the trigger: a separate object, or a child of A sharing its body.
        GameObject& b = c.trigger_body == 2 ? a.AddChild("B") : s.Create("B");
        // A stays at the origin, so the local position is also the world position whether B is a
        // child or not. B then spans x 0 to 1, inside the trigger's -1 to 1.
        b.transform().SetLocalPosition({0.5f, 0, 0});
        if (c.other_body == 1) Body(b, true);
        b.AddComponent<BoxCollider>(Vec3{1, 1, 1}).SetTrigger(c.other_trigger);
        b.AddComponent<TriggerLog>(log, "b");
    });
    Frames(5);
    if (c.events) {
        // A comes first even where the body is on B, and with two triggers each object still hears
        // of the pair just once.
        EXPECT_EQ(*log, (std::vector<std::string>{"a enter B", "b enter A"}));
    } else {
        // The message is evaluated only when the check fails, that is when the log has an entry,
        // so front is not called on an empty vector.
        EXPECT_TRUE(log->empty()) << log->front();
    }
    // A static collider that the game moves is still static: nothing appears later either.
    engine.scene().Find("B")->transform().TranslateWorld({0.2f, 0, 0});
    Frames(5);
    // After the move B spans x 0.2 to 1.2 and still overlaps A, which ends at 1. A reported pair
    // therefore gets neither an exit nor a second enter, and the log keeps its two entries.
    EXPECT_EQ(log->size(), c.events ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TriggerPairTest,
                         ::testing::Values(PairCase{"StaticTriggerStaticSolid", 0, 0, false, false},
                                           PairCase{"StaticTriggerStaticTrigger", 0, 0, true, false},
                                           PairCase{"BodyTriggerStaticSolid", 1, 0, false, true},
                                           PairCase{"StaticTriggerBodySolid", 0, 1, false, true},
                                           PairCase{"StaticTriggerBodyTrigger", 0, 1, true, true},
                                           PairCase{"SameBody", 2, 0, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a real overlap makes a pair: Bullet's contact points within its margin of a near miss
// do not. Each case puts a kinematic body beside a static box trigger, then moves it.
struct GapCase {
    const char* name;
    Collider::Kind shape;
    float first_gap;  // surface distance along x; negative: overlapping by that much
    float then_gap;
    // The complete log expected over both positions; an empty list means that the two never count
    // as overlapping.
    std::vector<std::string> events;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class TriggerGapTest : public PhysicsTest, public ::testing::WithParamInterface<GapCase> {};

TEST_P(TriggerGapTest, OnlyOverlappingPairsEnterAndLeave) {
    const GapCase c = GetParam();
    // Half the other collider's extent along x: 0.5 for every shape.
    const auto place = [](float gap) { return Vec3{0.5f + 0.5f + gap, 0, 0}; };
    engine.BuildScene([&](Scene& s) {
        auto& zone = s.Create("Zone");
        Trigger(zone.AddComponent<BoxCollider>(Vec3{1, 1, 1}));
        zone.AddComponent<TriggerLog>(log, "zone");
        auto& mover = s.Create("Mover");
        mover.transform().SetPosition(place(c.first_gap));
        Body(mover, true);
        switch (c.shape) {
            case Collider::Kind::Box: mover.AddComponent<BoxCollider>(Vec3{1, 1, 1}); break;
            case Collider::Kind::Sphere: mover.AddComponent<SphereCollider>(0.5f); break;
            // The capsule stands upright, so along x it reaches as far as its radius of 0.5 and
            // its height of 2 plays no part in the gap.
            case Collider::Kind::Capsule: mover.AddComponent<CapsuleCollider>(0.5f, 2.0f); break;
        }
    });
    Frames(5);
    // The first position has had its frames by now, so a mover that began in overlap has already
    // entered, and this move can produce the exit.
    engine.scene().Find("Mover")->transform().SetPosition(place(c.then_gap));
    Frames(5);
    EXPECT_EQ(*log, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, TriggerGapTest,
    ::testing::Values(
        GapCase{"BoxApart", Collider::Kind::Box, 0.05f, 0.2f, {}},
        GapCase{"SphereApart", Collider::Kind::Sphere, 0.05f, 0.2f, {}},
        GapCase{"CapsuleApart", Collider::Kind::Capsule, 0.05f, 0.2f, {}},
        GapCase{"BoxOverlapsThenApart", Collider::Kind::Box, -0.02f, 0.05f, {"zone enter Mover", "zone exit Mover"}},
        GapCase{
            "SphereOverlapsThenApart", Collider::Kind::Sphere, -0.02f, 0.05f, {"zone enter Mover", "zone exit Mover"}},
        GapCase{"CapsuleOverlapsThenApart",
                Collider::Kind::Capsule,
                -0.02f,
                0.05f,
                {"zone enter Mover", "zone exit Mover"}},
        GapCase{"ApartThenTouching", Collider::Kind::Box, 0.05f, 0.0f, {"zone enter Mover"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PhysicsTest, DeactivatingDisablingOrDestroyingLeavesWithoutExitAndComingBackEntersAgain) {
    engine.BuildScene([&](Scene& s) {
        auto& zone = s.Create("Zone");
        Trigger(zone.AddComponent<BoxCollider>(Vec3{4, 4, 4}));
        zone.AddComponent<TriggerLog>(log, "zone");
        auto& ball = s.Create("Ball");
        Body(ball, true);
        ball.AddComponent<SphereCollider>(0.5f);
    });
    GameObject* ball = engine.scene().Find("Ball");
    Frames(3);
    ASSERT_EQ(*log, (std::vector<std::string>{"zone enter Ball"}));

    // Frames run between switching off and on again. The pair has to be dropped in that time, or
    // coming back would be taken for the same overlap and bring no new enter.
    ball->SetActive(false);
    Frames(3);
    ball->SetActive(true);
    Frames(3);
    auto* collider = ball->GetComponent<SphereCollider>();
    collider->SetEnabled(false);
    Frames(3);
    collider->SetEnabled(true);
    Frames(3);
    engine.scene().Destroy(*ball);
    Frames(3);
    // One enter at the start, one after the object was activated again and one after the collider
    // was enabled again. Neither these interruptions nor the destruction add an exit.
    EXPECT_EQ(*log, (std::vector<std::string>{"zone enter Ball", "zone enter Ball", "zone enter Ball"}));
    // The zone has no Rigidbody, so with the ball gone no body is left, and the one remaining
    // collider is the zone's.
    EXPECT_EQ(world.bodyCount(), 0u);
    EXPECT_EQ(world.colliderCount(), 1u);
}

TEST_F(PhysicsTest, RiderTeleportedThroughCoinsPicksEachOnceAndAReturningCoinCountsAgain) {
    engine.BuildScene([&](Scene& s) {
        for (int i = 0; i < 2; ++i) {
            auto& coin = s.Create("Coin" + std::to_string(i));
            coin.transform().SetPosition({2.0f + 2.0f * float(i), 0, 0});
            Trigger(coin.AddComponent<SphereCollider>(0.3f));
        }
        auto& rider = s.Create("Rider");
        // The body is dynamic, but without gravity and with its rotation frozen it has no motion
        // of its own, so its path is what the test sets through the transform.
        Body(rider, false, /*gravity=*/false).SetFreezeRotation(true);
        rider.AddComponent<CapsuleCollider>(0.2f, 1.0f);
        rider.AddComponent<Picker>(log);
    });
    Transform& rider = engine.scene().Find("Rider")->transform();
    GameObject* coin0 = engine.scene().Find("Coin0");
    // Coin and rider overlap while their centres are within 0.3 + 0.2 = 0.5 along x, a stretch of
    // 1.0 for each coin. The rider covers at most 0.2 between two steps, since not every frame has
    // a step, so no coin is jumped over. It ends at x 6, beyond the second coin at 4.
    for (int i = 0; i < 60; ++i) {  // the game moves the rider 0.1 a frame along x
        rider.TranslateWorld({0.1f, 0, 0});
        engine.RunFrame(1.0f / 60);
    }
    EXPECT_EQ(*log, (std::vector<std::string>{"picked Coin0", "picked Coin1"}));

    // Puts the rider exactly where the first coin is. The second coin stays switched off, so the
    // log grows by one entry to three.
    rider.SetPosition({2, 0, 0});
    coin0->SetActive(true);
    Frames(3);
    EXPECT_EQ(log->back(), "picked Coin0");
    EXPECT_EQ(log->size(), 3u);
}

TEST_F(PhysicsTest, OverlapSphereFindsActiveEnabledCollidersOnTheMaskedLayersTriggersIncluded) {
    engine.BuildScene([&](Scene& s) {
        // The return type is written out because a lambda would otherwise return the object by
        // value, and the calls below have to act on the object in the scene.
        auto add = [&](const char* name, int layer, Vec3 at) -> GameObject& {
            auto& o = s.Create(name);
            o.SetLayer(layer);
            o.transform().SetPosition(at);
            o.AddComponent<BoxCollider>(Vec3{1, 1, 1});
            return o;
        };
        add("Ground", 8, {0, -0.5f, 0});
        // Volume, Hidden and Disabled all surround the origin. The last two are on the ground
        // layer, so a query that overlooked the active or enabled state would list them beside
        // Ground.
        Trigger(*add("Volume", 3, {0, 0, 0}).GetComponent<BoxCollider>());
        add("Hidden", 8, {0, 0, 0}).SetActive(false);
        add("Disabled", 8, {0, 0, 0}).GetComponent<BoxCollider>()->SetEnabled(false);
        add("Far", 8, {10, 0, 0});
        // One body with two colliders on children of different layers: each must be told apart.
        auto& platform = s.Create("Platform");
        platform.transform().SetPosition({0, 0, 20});
        Body(platform, true);
        auto& left = platform.AddChild("PlatformLeft");
        left.SetLayer(8);
        left.transform().SetLocalPosition({-2, 0, 0});
        left.AddComponent<BoxCollider>(Vec3{1, 1, 1});
        auto& right = platform.AddChild("PlatformRight");
        right.SetLayer(9);
        right.transform().SetLocalPosition({2, 0, 0});
        right.AddComponent<SphereCollider>(0.5f);
    });
    Frames(1);  // a frame without a step still takes the scene in

    const uint32_t ground = Physics::LayerBit(8);
    // Ground's top is at y 0. A sphere of radius 0.06 at 0.1 ends at 0.04 and misses it, while the
    // next one, centred at 0, reaches into it.
    EXPECT_EQ(Names(Physics::OverlapSphere({0, 0.1f, 0}, 0.06f, ground)), std::vector<std::string>{});
    EXPECT_EQ(Names(Physics::OverlapSphere({0, 0.0f, 0}, 0.06f, ground)), std::vector<std::string>{"Ground"});
    EXPECT_EQ(Names(Physics::OverlapSphere({0, 0.0f, 0}, 0.06f, Physics::kAllLayers)),
              (std::vector<std::string>{"Ground", "Volume"}));
    // At y 0.2 the sphere is clear of Ground but inside Volume, which reaches up to 0.5. The mask
    // also admits layer 9, whose only collider is far away on the platform.
    EXPECT_EQ(Names(Physics::OverlapSphere({0, 0.2f, 0}, 0.06f, Physics::LayerBit(3) | Physics::LayerBit(9))),
              std::vector<std::string>{"Volume"});
    EXPECT_EQ(Names(Physics::OverlapSphere({-2, 0, 20}, 0.1f, Physics::kAllLayers)),
              std::vector<std::string>{"PlatformLeft"});
    EXPECT_EQ(Names(Physics::OverlapSphere({2, 0, 20}, 0.1f, Physics::kAllLayers)),
              std::vector<std::string>{"PlatformRight"});
    // The place is right but PlatformLeft is on layer 8. The mask must be held against the layer
    // of the collider's own object, not that of the body or of its other collider.
    EXPECT_EQ(Names(Physics::OverlapSphere({-2, 0, 20}, 0.1f, Physics::LayerBit(9))), std::vector<std::string>{});

    // Switched off during the frame: no longer reported, even before the next step.
    engine.scene().Find("Ground")->SetActive(false);
    EXPECT_TRUE(Physics::OverlapSphere({0, 0, 0}, 0.06f, ground).empty());
}

TEST_F(PhysicsTest, KinematicBodyFollowsItsTransformUntilReleasedThenFallsAndLands) {
    engine.BuildScene([&](Scene& s) {
        auto& floor = s.Create("Floor");
        floor.transform().SetPosition({0, -0.5f, 0});
        floor.AddComponent<BoxCollider>(Vec3{20, 1, 20});
        auto& tile = s.Create("Tile");
        tile.transform().SetPosition({0, 5, 0});
        auto& rock = tile.AddChild("Rock");
        Body(rock, true);
        rock.AddComponent<SphereCollider>(0.5f);
    });
    Transform& tile = engine.scene().Find("Tile")->transform();
    GameObject& rock = *engine.scene().Find("Rock");
    auto& rb = *rock.GetComponent<Rigidbody>();

    Frames(60);
    // Compared exactly, not within a tolerance: a kinematic body takes its position from the
    // transform, and the module must not write a slightly different one back.
    EXPECT_EQ(rock.transform().position(), (Vec3{0, 5, 0}));  // held: gravity does nothing
    tile.SetPosition({3, 5, 0});                              // moved with its parent
    Frames(2);
    EXPECT_EQ(rock.transform().position(), (Vec3{3, 5, 0}));

    rb.SetKinematic(false);
    // About 0.1 s of falling gives roughly -0.98 in y, so the limit of -0.5 leaves room for a step
    // more or less.
    Frames(6);
    EXPECT_LT(rock.transform().position().y, 5.0f);
    EXPECT_LT(rb.velocity().y, -0.5f);
    Frames(180);  // lands on the floor and rests there
    // The floor's top is at y 0 and the rock's radius is 0.5, so it rests with its centre near
    // 0.5. The fall of 4.5 takes just under a second, which leaves about two of the three seconds
    // for settling.
    EXPECT_NEAR(rock.transform().position().y, 0.5f, 0.05f);
    EXPECT_NEAR(rock.transform().position().x, 3.0f, 0.05f);
    EXPECT_NEAR(rb.velocity().y, 0.0f, 0.05f);

    // Held again and put back, as a tile resets its boulders; a second release starts at rest.
    rb.SetVelocity({});
    rb.SetAngularVelocity({});
    rb.SetKinematic(true);
    // Falling changed the rock's local position. Zero puts it back onto its parent, which is still
    // at (3, 5, 0).
    rock.transform().SetLocalPosition({0, 0, 0});
    Frames(30);
    EXPECT_EQ(rock.transform().position(), (Vec3{3, 5, 0}));
    rb.SetKinematic(false);
    engine.RunFrame(0.02f);
    // One frame of 0.02 s is one step, so a body released at rest has gained 9.81 * 0.02, about
    // 0.196. Speed left over from the first fall would show up here.
    EXPECT_NEAR(rb.velocity().y, -9.81f * 0.02f, 0.01f);
}

TEST_F(PhysicsTest, DynamicBodyMovedByTheGameIsTeleportedAndKeepsItsVelocity) {
    engine.BuildScene([&](Scene& s) {
        auto& ball = s.Create("Ball");
        Body(ball, false, /*gravity=*/false).SetVelocity({2, 0, 0});
        ball.AddComponent<SphereCollider>(0.5f);
    });
    Transform& ball = engine.scene().Find("Ball")->transform();
    auto& rb = *ball.gameObject().GetComponent<Rigidbody>();
    for (int i = 0; i < 50; ++i) engine.RunFrame(0.02f);
    EXPECT_NEAR(ball.position().x, 2.0f, 1e-3f);

    // One second at speed 2 has brought the ball to x 2. Half a second after the teleport it must
    // be at 1: it would be at 3 if the move were lost, and at 0 if the move had cleared the
    // velocity.
    ball.SetPosition({0, 10, 0});
    for (int i = 0; i < 25; ++i) engine.RunFrame(0.02f);
    EXPECT_NEAR(ball.position().x, 1.0f, 1e-3f);
    EXPECT_NEAR(ball.position().y, 10.0f, 1e-4f);
    EXPECT_NEAR(rb.velocity().x, 2.0f, 1e-4f);

    // Moved and slowed in the same frame, as a recycled boulder is: both take effect.
    ball.SetPosition({0, 0, 0});
    rb.SetVelocity({0, 0, -1});
    for (int i = 0; i < 25; ++i) engine.RunFrame(0.02f);
    // An x other than 0 would mean that the old velocity of 2 survived; z of -0.5 is half a second
    // at the new speed.
    EXPECT_NEAR(ball.position().x, 0.0f, 1e-4f);
    EXPECT_NEAR(ball.position().z, -0.5f, 1e-3f);
}

// Between structure changes the module looks only at what moved; each change below is made in
// a frame in which the scene's structure stays as it was and must show in that frame's queries.
TEST_F(PhysicsTest, MovesScalesAndShapeChangesDeepInTheSceneReachTheQueriesOfTheSameFrame) {
    struct Case {
        const char* what;
        std::function<void(Scene&)> change;
        Vec3 now_at;  // where the changed collider must be found after the change
        Vec3 not_at;  // where it must no longer be
        // Most cases change the box, so only the one that moves the platform's collider names
        // another object.
        const char* found = "Box";
    };
    // Both helpers look the object up by name at the time of the call, because every case builds
    // its scene anew and a reference kept from an earlier one would be stale.
    auto at = [](Scene& s, const char* name) -> Transform& { return s.Find(name)->transform(); };
    auto box = [](Scene& s) -> BoxCollider& { return *s.Find("Box")->GetComponent<BoxCollider>(); };
    // The box starts at (2, 0, 0) below Holder and Mid. Moving Holder by 5 takes it to x 7,
    // turning Mid by 90 degrees about y takes it to (0, 0, -2), and scaling Mid by 3 takes it to x
    // 6. With size 5 it reaches 2.5 from its centre and so covers (2, 2, 0); (2, 9, 0) is outside
    // before and after.
    const std::vector<Case> cases = {
        {"grandparent moved", [&](Scene& s) { at(s, "Holder").SetPosition({5, 0, 0}); }, {7, 0, 0}, {2, 0, 0}},
        {"parent turned", [&](Scene& s) { at(s, "Mid").SetLocalEulerAngles({0, 90, 0}); }, {0, 0, -2}, {2, 0, 0}},
        {"parent scaled", [&](Scene& s) { at(s, "Mid").SetLocalScale({3, 3, 3}); }, {6, 0, 0}, {2, 0, 0}},
        {"own object moved", [&](Scene& s) { at(s, "Box").SetLocalPosition({0, 0, 4}); }, {0, 0, 4}, {2, 0, 0}},
        {"centre moved", [&](Scene& s) { box(s).SetCenter({0, 3, 0}); }, {2, 3, 0}, {2, 0, 0}},
        {"size changed", [&](Scene& s) { box(s).SetSize({5, 5, 5}); }, {2, 2, 0}, {2, 9, 0}},
        {"body's parent moved", [&](Scene& s) { at(s, "Carrier").SetPosition({0, 0, 30}); }, {0, 0, 30}, {0, 0, 20},
         "Deck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.BuildScene([&](Scene& s) {
            auto& mid = s.Create("Holder").AddChild("Mid");
            auto& box = mid.AddChild("Box");
            box.transform().SetLocalPosition({2, 0, 0});
            box.AddComponent<BoxCollider>(Vec3{1, 1, 1});
            // A kinematic body below a plain object, with the collider on a child of the body.
            auto& carrier = s.Create("Carrier");
            carrier.transform().SetPosition({0, 0, 20});
            auto& platform = carrier.AddChild("Platform");
            Body(platform, true);
            platform.AddChild("Deck").AddComponent<SphereCollider>(0.5f);
            s.Create("Other").AddComponent<SphereCollider>(0.5f);
        });
        Frames(2);
        // A frame in which only something else moves, then the change on its own.
        engine.scene().Find("Other")->transform().SetPosition({0, 50, 0});
        Frames(1);
        c.change(engine.scene());
        Frames(1);
        // The probe has radius 0.1 and the result must be exactly one name, so a second collider
        // left at the place fails too.
        EXPECT_EQ(Names(Physics::OverlapSphere(c.now_at, 0.1f, Physics::kAllLayers)),
                  std::vector<std::string>{c.found});
        EXPECT_TRUE(Names(Physics::OverlapSphere(c.not_at, 0.1f, Physics::kAllLayers)).empty());
        // Moved again in the next frame: still followed.
        engine.scene().Find("Holder")->transform().SetPosition({-40, 0, 0});
        engine.scene().Find("Carrier")->transform().SetPosition({-40, 0, 20});
        Frames(1);
        EXPECT_TRUE(Names(Physics::OverlapSphere(c.now_at, 0.1f, Physics::kAllLayers)).empty());
    }
}

TEST_F(PhysicsTest, FrozenRotationKeepsABallFromRollingDownASlope) {
    // The same scene is built and run twice, differing only in the freeze, so the difference in
    // rotation at the end comes from that setting.
    for (bool frozen : {false, true}) {
        engine.BuildScene([&](Scene& s) {
            auto& slope = s.Create("Slope");
            slope.transform().SetEulerAngles({0, 0, 35});
            slope.AddComponent<BoxCollider>(Vec3{40, 1, 4});
            auto& ball = s.Create("Ball");
            // Turned by 35 degrees about z, the slope falls towards negative x. The ball's centre
            // is 1.2 * cos 35, about 0.98, from the slope's middle plane, and contact begins at
            // 0.5 + 0.5 = 1, so the ball starts on the surface rather than dropping onto it.
            ball.transform().SetPosition({0, 1.2f, 0});
            Body(ball, false).SetFreezeRotation(frozen);
            ball.AddComponent<SphereCollider>(0.5f);
        });
        Frames(90);
        const auto& ball = engine.scene().Find("Ball")->transform();
        EXPECT_LT(ball.position().x, -0.5f) << "frozen " << frozen;  // it moves downhill either way
        // The comparison is exact: a frozen body has to keep the very rotation it started with,
        // not one close to it.
        const bool turned = !(ball.rotation() == engine::Quat::Identity());
        EXPECT_EQ(turned, !frozen);
    }
}

TEST_F(PhysicsTest, StepsFollowGameTimeAtMostEightAFrame) {
    struct Case {
        float dt, scale;
        int frames;
        long long steps;
    };
    // 60 frames of 1/60 s make 1 s, which is 50 steps of 0.02 s. A frame of 1 s would also need 50
    // but is held to 8, so two give 16. In the last case 10 s scaled by 0.00001 are 0.0001 s of
    // game time, too little for a single step.
    const Case cases[] = {{1.0f / 60, 1, 60, 50}, {0.02f, 1, 10, 10}, {1.0f, 1, 2, 16}, {1.0f / 60, 0.00001f, 600, 0}};
    for (const Case& c : cases) {
        // A new engine for each case, so that the step count and any time carried over between
        // frames start from zero.
        Engine local;
        auto& w = local.AddModule(std::make_shared<PhysicsWorld>());
        local.BuildScene([](Scene&) {});
        local.clock().time_scale = c.scale;
        for (int i = 0; i < c.frames; ++i) local.RunFrame(c.dt);
        EXPECT_EQ(w.stepCount(), c.steps) << c.dt << " x " << c.frames;
    }
}

}  // namespace

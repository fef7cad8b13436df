// The scene model's lifecycle rules that the game relies on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"

using engine::ComponentOf;
using engine::Engine;
using engine::GameObject;
using engine::Ref;
using engine::Scene;
using engine::Transform;
using engine::Vec3;

namespace {

// Drives the engine through small scenes and checks which component hooks run, in what order and
// in which frame. Recorder hooks pass labelled strings to Note, which appends them to the list
// g_events points at, and the SceneTest fixture points it at a fresh vector for each test. A scene
// test usually builds a scene, changes it, calls RunFrame by hand and compares the recorded
// strings in exact order, often after narrowing them with Filter. The transform and message tests
// make their own Engine and check values directly, without this list.
std::vector<std::string>* g_events = nullptr;

// Does nothing while g_events is null, so a hook that runs outside a SceneTest body needs no
// special care.
void Note(const std::string& e) {
    if (g_events) g_events->push_back(e);
}

// Notes every hook it gets, with its label.
class Recorder : public ComponentOf<Recorder> {
public:
    // The label tells events from several recorders apart. The order is what ExecutionOrder
    // returns; lower numbers start sooner, so -5 starts before 0 and 0 before 10.
    explicit Recorder(std::string label = "", int order = 0) : label_(std::move(label)), order_(order) {}
    void Created() override { Note(label_ + ".created"); }
    void Start() override { Note(label_ + ".start"); }
    void Update() override { Note(label_ + ".update"); }
    void OnGui() override { Note(label_ + ".gui"); }
    int ExecutionOrder() const override { return order_; }
    std::string label_;
    int order_;
};

// Holds a reference into its own hierarchy to check how copies remap it.
class Holder : public ComponentOf<Holder> {
public:
    Ref<GameObject> child;
    int value = 0;
    // Value needs no work here, but child was set to an object inside the template. After this
    // call it has to name the matching object inside the copy.
    void OnCopied(const engine::CopyMap& map) override { map.Remap(child); }
};

// Kept across loads; later copies destroy themselves when created.
class Singleton : public ComponentOf<Singleton> {
public:
    // Being static, this outlives each Engine and each test, so a test that uses it has to reset
    // it before and after.
    static inline Ref<Singleton> instance;
    void Created() override {
        // The first instance claims the slot and has its object kept. A different instance removes
        // itself. If the hook finds this very component already in the slot, neither branch
        // applies and nothing changes.
        if (!instance) {
            instance = self<Singleton>();
            gameObject().scene()->KeepAcrossLoads(gameObject());
        } else if (instance.get() != this) {
            // Takes the whole game object away, not just this component, so no empty duplicate
            // root is left behind.
            gameObject().scene()->Destroy(gameObject());
        }
    }
};

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override { g_events = &events; }
    // Runs before the fixture's members are destroyed, so nothing that happens while the engine is
    // torn down can write to the list.
    void TearDown() override { g_events = nullptr; }
    // Declared before the engine, so it is destroyed after it.
    std::vector<std::string> events;
    Engine engine;
};

// Keeps the events that end in the suffix, in their original order: {"a.start", "a.update"} with
// ".start" gives {"a.start"}. The length is tested first because the unsigned subtraction would
// wrap for an event shorter than the suffix, and compare would then throw.
std::vector<std::string> Filter(const std::vector<std::string>& all, const std::string& suffix) {
    std::vector<std::string> out;
    for (auto& e : all)
        if (e.size() >= suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e);
    return out;
}

TEST_F(SceneTest, CreatedForWholeSceneBeforeAnyStartThenStartBeforeFirstUpdate) {
    engine.BuildScene([](Scene& s) {
        s.Create("a").AddComponent<Recorder>("a");
        auto& b = s.Create("b");
        b.AddComponent<Recorder>("b");
        b.AddChild("c").AddComponent<Recorder>("c");
    });
    // No frame has run yet: the created hooks belong to BuildScene itself.
    EXPECT_EQ(events, (std::vector<std::string>{"a.created", "b.created", "c.created"}));
    engine.RunFrame(0.016f);
    // One frame runs whole phases across the scene, all starts, then all updates, then all GUI
    // hooks, rather than finishing one object before the next.
    EXPECT_EQ(events, (std::vector<std::string>{"a.created", "b.created", "c.created", "a.start", "b.start", "c.start",
                                                "a.update", "b.update", "c.update", "a.gui", "b.gui", "c.gui"}));
    events.clear();
    engine.RunFrame(0.016f);
    EXPECT_TRUE(Filter(events, ".start").empty());
}

TEST_F(SceneTest, StartRunsForDisabledComponentsInExecutionOrderThenSceneOrder) {
    engine.BuildScene([](Scene& s) {
        s.Create("late").AddComponent<Recorder>("late", 10);
        auto& parent = s.Create("parent");
        parent.AddComponent<Recorder>("parent", 0);
        parent.AddChild("child").AddComponent<Recorder>("child", 0);
        auto& off = s.Create("off").AddComponent<Recorder>("off", -5);
        off.SetEnabled(false);
    });
    engine.RunFrame(0.016f);
    // Execution order decides first: off (-5) leads and late (10) comes last although it was
    // created first. Parent and child tie at 0, so scene order puts the parent ahead of its child.
    EXPECT_EQ(Filter(events, ".start"),
              (std::vector<std::string>{"off.start", "parent.start", "child.start", "late.start"}));
    // A disabled component starts but gets no frame or GUI hooks.
    EXPECT_EQ(std::count(events.begin(), events.end(), "off.update"), 0);
    EXPECT_EQ(std::count(events.begin(), events.end(), "off.gui"), 0);
}

TEST_F(SceneTest, StartsQueuedTogetherRunInSceneOrderWhateverOrderTheyCameIn) {
    GameObject *a = nullptr, *a1 = nullptr, *a1x = nullptr, *a2 = nullptr, *b = nullptr;
    engine.BuildScene([&](Scene& s) {
        a = &s.Create("a");
        a1 = &a->AddChild("a1");
        a1x = &a1->AddChild("a1x");
        a2 = &a->AddChild("a2");
        b = &s.Create("b");
    });
    // Runs a frame with no components, so that everything added below is queued together for the
    // next frame's start phase.
    engine.RunFrame(0.016f);
    // Added between frames, the last in scene order first: a deep child of the first root comes
    // before the first root's later child and before the next root.
    const std::vector<std::pair<GameObject*, std::string>> added{
        {b, "b"}, {a2, "a2"}, {a1x, "a1x"}, {a1, "a1"}, {a, "a"}};
    for (const auto& [object, label] : added) object->AddComponent<Recorder>(label);
    // Added last, to the last root, yet expected to start first, because -1 beats the 0 of all the
    // others.
    b->AddComponent<Recorder>("b-first", -1);
    events.clear();
    engine.RunFrame(0.016f);
    // Among equal orders the walk is depth first with parents before children: a, a1, a1x, then
    // a2, then the next root b. The order of the AddComponent calls was nearly the reverse.
    EXPECT_EQ(Filter(events, ".start"), (std::vector<std::string>{"b-first.start", "a.start", "a1.start",
                                                                  "a1x.start", "a2.start", "b.start"}));
}

TEST_F(SceneTest, InactiveObjectsWaitForCreatedAndStartUntilActivated) {
    GameObject* pooled = nullptr;
    engine.BuildScene([&](Scene& s) {
        pooled = &s.Create("pooled");
        pooled->AddComponent<Recorder>("p");
        // Switching the object off after adding the component is still early enough, because
        // created hooks wait until the build callback has returned.
        pooled->SetActive(false);
    });
    engine.RunFrame(0.016f);
    EXPECT_TRUE(events.empty());
    pooled->SetActive(true);
    // The created hook runs inside the SetActive call, while the start hook waits for the next
    // frame.
    EXPECT_EQ(events, (std::vector<std::string>{"p.created"}));
    engine.RunFrame(0.016f);
    EXPECT_EQ(Filter(events, ".start"), (std::vector<std::string>{"p.start"}));
}

TEST_F(SceneTest, SceneOrderMovesReactivatedRootsToTheEndAndSearchesFollowIt) {
    GameObject *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
    engine.BuildScene([&](Scene& s) {
        t1 = &s.Create("Tile");
        t1->SetTag("T1");
        t2 = &s.Create("Tile");
        t2->SetTag("T2");
        t3 = &s.Create("Other");
        t3->SetTag("Pickup");
    });
    Scene& scene = engine.scene();
    // Two roots share this name; the earlier one in scene order wins.
    EXPECT_EQ(scene.Find("Tile"), t1);
    t1->SetActive(false);
    EXPECT_EQ(scene.Find("Tile"), t2);  // inactive objects are invisible to searches
    t1->SetActive(true);                // back from the pool: now the newest root
    EXPECT_EQ(scene.Find("Tile"), t2);
    EXPECT_EQ(scene.roots().back().get(), t1);
    EXPECT_EQ(scene.FindWithTag("Pickup"), t3);
    EXPECT_EQ(scene.FindWithTag("missing"), nullptr);

    // Searching by class finds the first active and enabled component in scene order.
    t2->AddComponent<Recorder>("r2").SetEnabled(false);
    t1->AddComponent<Recorder>("r1");
    // The roots now stand as t2, t3, t1. The recorder on t2 comes first but is disabled, so the
    // search passes over it and reaches r1.
    EXPECT_EQ(scene.FindObjectOfType<Recorder>()->label_, "r1");
}

TEST_F(SceneTest, CopiesOfTemplatesAreDeepAndPointIntoTheCopy) {
    auto tmpl = GameObject::CreateTemplate("Tile");
    auto& holder = tmpl->AddComponent<Holder>();
    holder.value = 7;
    auto& exit = tmpl->AddChild("Exit");
    exit.transform().SetLocalPosition({0, 0, 2});
    exit.AddComponent<Recorder>("exit");
    // Points into the template's own hierarchy, which is what the copy must not keep.
    holder.child = exit.ref();
    tmpl->SetActive(false);

    engine.BuildScene([](Scene&) {});
    GameObject& copy = engine.scene().Instantiate(*tmpl, {5, 0, 0}, engine::Quat::Identity());
    EXPECT_FALSE(copy.activeSelf());  // active or not as the template is
    EXPECT_TRUE(events.empty());      // inactive copies get no created hook yet
    auto* h = copy.GetComponent<Holder>();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->value, 7);
    ASSERT_TRUE(h->child);
    EXPECT_NE(h->child.get(), &exit);
    EXPECT_EQ(h->child->parent(), &copy);
    // The copy's root is placed at (5, 0, 0) and Exit keeps its local (0, 0, 2), giving (5, 0, 2)
    // in the world.
    EXPECT_FLOAT_EQ(h->child->transform().position().x, 5);
    EXPECT_FLOAT_EQ(h->child->transform().position().z, 2);

    // An active template's copy runs its created hooks inside the copy call.
    tmpl->SetActive(true);
    engine.scene().Instantiate(*tmpl);
    // The single entry comes from the second copy. It also shows that neither the template, even
    // when switched on, nor the earlier inactive copy ran a created hook.
    EXPECT_EQ(events, (std::vector<std::string>{"exit.created"}));
}

TEST_F(SceneTest, DestroyTakesEffectAtEndOfFrameAndRefsReadAbsent) {
    // Its root is created before the victim's, so its Update runs first and the victim is
    // destroyed partway through the pass.
    struct Destroyer : ComponentOf<Destroyer> {
        Ref<GameObject> victim;
        void Update() override {
            // From the second frame on the reference reads absent, and this test keeps it from
            // being dereferenced.
            if (victim) gameObject().scene()->Destroy(*victim);
        }
    };
    Ref<GameObject> victim;
    Ref<Recorder> victim_component;
    engine.BuildScene([&](Scene& s) {
        auto& d = s.Create("destroyer");
        auto& v = s.Create("victim");
        victim_component = v.AddComponent<Recorder>("v").self<Recorder>();
        v.AddChild("child").AddComponent<Recorder>("vc");
        victim = v.ref();
        d.AddComponent<Destroyer>().victim = victim;
    });
    engine.RunFrame(0.016f);
    // Destroyed during its own frame's update phase: no GUI hook after the call.
    EXPECT_EQ(std::count(events.begin(), events.end(), "v.gui"), 0);
    EXPECT_FALSE(victim);
    EXPECT_FALSE(victim_component);
    EXPECT_EQ(engine.scene().Find("victim"), nullptr);
    // Only the destroyer is left; the victim's child went with its parent.
    EXPECT_EQ(engine.scene().roots().size(), 1u);
    events.clear();
    engine.RunFrame(0.016f);
    EXPECT_TRUE(events.empty());
}

TEST_F(SceneTest, FrameHooksSkipWhatAnEarlierHookSwitchesOffAndLeaveWhatItAddsToTheNextFrame) {
    // The first hook of the pass changes the objects after it in every way a hook can.
    struct Meddler : ComponentOf<Meddler> {
        Ref<GameObject> shelf;  // inactive, so searches do not find it
        void Update() override {
            Note("meddler.update");
            Scene& s = *gameObject().scene();
            s.Destroy(*s.Find("destroyed"));
            s.Find("disabled")->GetComponent<Recorder>()->SetEnabled(false);
            // The shelf is inactive, so an object moved under it becomes inactive too, although
            // its own active flag is not touched.
            s.Find("moved")->transform().SetParent(&shelf->transform());
            s.Find("deactivated")->SetActive(false);
            s.Create("added").AddComponent<Recorder>("added");
            s.Find("reenabled")->GetComponent<Recorder>()->SetEnabled(true);
            // Makes this a one-time hook. In the next frame Find would return null for the
            // destroyed object, and the calls above would dereference it.
            SetEnabled(false);
        }
    };
    engine.BuildScene([](Scene& s) {
        auto& meddler = s.Create("meddler").AddComponent<Meddler>();
        for (const char* name : {"destroyed", "disabled", "moved", "deactivated", "kept", "reenabled"})
            s.Create(name).AddComponent<Recorder>(name);
        // Disabled before the first frame, so it is not among the components that frame's update
        // pass starts with.
        s.Find("reenabled")->GetComponent<Recorder>()->SetEnabled(false);
        auto& shelf = s.Create("shelf");
        shelf.SetActive(false);
        meddler.shelf = shelf.ref();
    });
    engine.RunFrame(0.016f);
    // Taken before the first hook: a component enabled during the pass waits as one added does.
    EXPECT_EQ(Filter(events, ".update"), (std::vector<std::string>{"meddler.update", "kept.update"}));
    events.clear();
    engine.RunFrame(0.016f);
    // Meddler switched itself off. Reenabled comes before added because its root was created
    // earlier, not because of when either became ready to run.
    EXPECT_EQ(Filter(events, ".update"), (std::vector<std::string>{"kept.update", "reenabled.update", "added.update"}));
}

TEST_F(SceneTest, FrameHooksFollowTheSceneOrderAfterEachChangeBetweenFrames) {
    engine.BuildScene([](Scene& s) {
        for (const char* name : {"a", "b", "c"}) s.Create(name).AddComponent<Recorder>(name);
    });
    Scene& s = engine.scene();
    GameObject& a = *s.Find("a");
    GameObject& b = *s.Find("b");
    GameObject& c = *s.Find("c");
    // The steps build on each other, so their order matters. Reactivating a moves it to the end; c
    // keeps its place when it goes under b, and still updates when b's recorder is disabled, since
    // that switches off one component and not the object. Destroying a takes its child d along and
    // must stay last, as the earlier steps use the reference to a.
    const std::vector<std::pair<std::function<void()>, std::vector<std::string>>> steps = {
        {[] {}, {"a.update", "b.update", "c.update"}},
        {[&] { a.SetActive(false); }, {"b.update", "c.update"}},
        {[&] { a.SetActive(true); }, {"b.update", "c.update", "a.update"}},
        {[&] { c.transform().SetParent(&b.transform()); }, {"b.update", "c.update", "a.update"}},
        {[&] { b.GetComponent<Recorder>()->SetEnabled(false); }, {"c.update", "a.update"}},
        {[&] { a.AddChild("d").AddComponent<Recorder>("d"); }, {"c.update", "a.update", "d.update"}},
        {[&] { b.AddComponent<Recorder>("b2"); }, {"b2.update", "c.update", "a.update", "d.update"}},
        {[&] { s.Destroy(a); }, {"b2.update", "c.update"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        steps[i].first();
        events.clear();
        engine.RunFrame(0.016f);
        EXPECT_EQ(Filter(events, ".update"), steps[i].second);
    }
}

TEST_F(SceneTest, ASceneLoadedFromAHookEndsThePassWithoutTouchingTheObjectsItFreed) {
    struct Loader : ComponentOf<Loader> {
        void Update() override {
            Note("loader.update");
            // The load frees the scene this component belongs to while its Update is still
            // running, so nothing after this call may use the component.
            engine().LoadSceneNow("Next");
        }
    };
    engine.RegisterScene("Next", [](Scene& s) { s.Create("fresh").AddComponent<Recorder>("fresh"); });
    engine.BuildScene([](Scene& s) {
        s.Create("before").AddComponent<Recorder>("before");
        s.Create("loader").AddComponent<Loader>();
        auto& after = s.Create("after");
        after.AddComponent<Recorder>("after");
        after.AddChild("child").AddComponent<Recorder>("child");
    });
    engine.RunFrame(0.016f);
    // Neither after nor its child runs, and the fresh object gets no update in the frame that
    // loaded it.
    EXPECT_EQ(Filter(events, ".update"), (std::vector<std::string>{"before.update", "loader.update"}));
    events.clear();
    engine.RunFrame(0.016f);
    EXPECT_EQ(Filter(events, ".update"), (std::vector<std::string>{"fresh.update"}));
}

TEST_F(SceneTest, KeptObjectsSurviveLoadsAndLaterCopiesDestroyThemselves) {
    Singleton::instance.reset();
    int builds = 0;
    engine.RegisterScene("Main", [&](Scene& s) {
        ++builds;
        // Each build makes another GlobalControl. On the second build its component finds the kept
        // instance and destroys its own object.
        s.Create("GlobalControl").AddComponent<Singleton>();
        s.Create("Level").AddComponent<Recorder>("level");
    });
    engine.LoadSceneNow("Main");
    engine.RunFrame(0.016f);
    // A plain pointer, kept to check later that the very same component survived the load.
    Singleton* first = Singleton::instance.get();
    ASSERT_NE(first, nullptr);

    // Deferred: nothing changes until the end of the frame that asked.
    engine.LoadScene("Main");
    EXPECT_EQ(builds, 1);
    events.clear();
    engine.RunFrame(0.016f);
    EXPECT_EQ(builds, 2);
    // The load and the new scene's created hooks both happen inside that RunFrame call. Singleton
    // notes nothing, so only the level shows up.
    EXPECT_EQ(Filter(events, ".created"), (std::vector<std::string>{"level.created"}));
    engine.RunFrame(0.016f);  // starts come in the next frame
    EXPECT_EQ(Singleton::instance.get(), first);
    int globals = 0;
    for (auto& r : engine.scene().roots()) globals += r->name() == "GlobalControl";
    EXPECT_EQ(globals, 1);
    EXPECT_EQ(engine.scene().Find("Level")->GetComponent<Recorder>()->label_, "level");
    Singleton::instance.reset();
}

TEST(TransformTest, WorldValuesFollowParentsAndReparentingKeepsWorldPosition) {
    Engine engine;
    engine.BuildScene([](Scene& s) {
        auto& player = s.Create("Player");
        player.transform().SetPosition({1, 2, 3});
        player.transform().SetEulerAngles({0, -90, 0});
        auto& cam = player.AddChild("Main Camera");
        cam.transform().SetLocalPosition({0, 0, 1});
    });
    // The player stands at (1, 2, 3) and its forward points along -x, so the camera's local (0, 0,
    // 1) lands at (0, 2, 3).
    auto* cam = engine.scene().Find("Main Camera");
    // Euler (0, -90, 0) turns forward (+z) towards -x.
    EXPECT_NEAR(cam->transform().position().x, 0, 1e-5);
    EXPECT_NEAR(cam->transform().position().z, 3, 1e-5);
    const auto before = cam->transform().position();
    // Without a second argument the world position and rotation are kept, and the local values
    // change to suit.
    cam->transform().SetParent(nullptr);
    EXPECT_EQ(cam->parent(), nullptr);
    EXPECT_NEAR(cam->transform().position().x, before.x, 1e-5);
    // The player's -90 degrees reads back as its positive equivalent, 270.
    EXPECT_NEAR(cam->transform().eulerAngles().y, 270, 1e-3);
    // Moves along the player's own axes: forward is -x, so x goes from 1 to 0, where a world-axis
    // move would have changed z.
    engine.scene().Find("Player")->transform().Translate({0, 0, 1});
    EXPECT_NEAR(cam->transform().position().x, before.x, 1e-5);  // detached: no longer follows
    EXPECT_NEAR(engine.scene().Find("Player")->transform().position().x, 0, 1e-5);
}

// World values are kept between reads; every change on the parent chain must still show,
// including a new parent whose own transform has not changed for longer than the child's.
TEST(TransformTest, KeptWorldValuesFollowMovesScalesAndNewParents) {
    Engine engine;
    engine.BuildScene([](Scene& s) {
        s.Create("Anchor").transform().SetPosition({10, 0, 0});
        auto& holder = s.Create("Holder");
        holder.transform().SetPosition({0, 5, 0});
        holder.AddChild("Item").transform().SetLocalPosition({1, 0, 0});
    });
    Transform& anchor = engine.scene().Find("Anchor")->transform();
    Transform& item = engine.scene().Find("Item")->transform();
    // Calling this after each change does two jobs: it checks the result, and it reads the world
    // position so that the next change has a kept value to make out of date.
    const auto expect_at = [&](Vec3 want) {
        EXPECT_NEAR(item.position().x, want.x, 1e-5);
        EXPECT_NEAR(item.position().y, want.y, 1e-5);
        EXPECT_NEAR(item.position().z, want.z, 1e-5);
    };
    expect_at({1, 5, 0});
    // Keeps the local (1, 0, 0) instead of the world position, so the item jumps to 10 + 1 = 11
    // and loses the Holder's height of 5.
    item.SetParent(&anchor, /*keep_world=*/false);
    expect_at({11, 0, 0});
    // The parent's scale stretches the item's offset as well as its size: 10 + 1 * 2 = 12.
    anchor.SetLocalScale({2, 2, 2});
    expect_at({12, 0, 0});
    EXPECT_NEAR(item.lossyScale().x, 2, 1e-6);
    anchor.SetEulerAngles({0, 90, 0});  // +x turns towards -z
    // The scaled offset (2, 0, 0) turns into (0, 0, -2) around the anchor.
    expect_at({10, 0, -2});
    // The same turn takes +z to +x, and the scale doubles it: from the item's x of 10 to 12.
    EXPECT_NEAR(item.TransformPoint({0, 0, 1}).x, 12, 1e-5);
    item.SetParent(nullptr, /*keep_world=*/false);
    expect_at({1, 0, 0});

    // A detached object read as a root, then adopted.
    auto loose = GameObject::CreateTemplate("Loose");
    loose->transform().SetLocalPosition({0, 0, 3});
    // This read is part of the setup: it stores a world position worked out without a parent,
    // which adoption must then replace.
    EXPECT_NEAR(loose->transform().position().z, 3, 1e-6);
    // Taken before the move below, which leaves loose empty while the object lives on under its
    // new parent.
    GameObject& adopted = *loose;
    engine.scene().Find("Holder")->AdoptChild(std::move(loose));
    // Adoption keeps the local (0, 0, 3), so under the Holder at (0, 5, 0) the object stands at
    // (0, 5, 3).
    EXPECT_NEAR(adopted.transform().position().y, 5, 1e-6);
    EXPECT_NEAR(adopted.transform().position().z, 3, 1e-6);
}

TEST(MessageTest, NamedMessagesReachHandlersBetweenFrames) {
    struct Listener : ComponentOf<Listener> {
        std::vector<std::string> got;
        void Start() override {
            engine().OnMessage(*this, "onInstall", [this](const std::string& t) { got.push_back(t); });
        }
    };
    Engine engine;
    Listener* l = nullptr;
    engine.BuildScene([&](Scene& s) { l = &s.Create("Tools").AddComponent<Listener>(); });
    // The handler is registered in Start, so one frame has to run before the message is sent.
    engine.RunFrame(0.016f);
    engine.SendMessageToObject("Tools", "onInstall", "a=1");
    // Sending only queues the message; the handler is called during the next RunFrame.
    EXPECT_TRUE(l->got.empty());
    engine.RunFrame(0.016f);
    EXPECT_EQ(l->got, (std::vector<std::string>{"a=1"}));
}

}  // namespace

/*
 * Runs a small engine frame by frame and reads back what the canvas layer would draw: where
 * rectangles and texts land, in what order and colour, and how buttons, animators and particle
 * bursts change with time. Most tests share a fixture that owns an engine with an empty scene, a
 * scripted input source and a log capture. A test builds its objects, pushes input steps, runs
 * frames and then looks at the draw commands or the components. Steps have to be pushed before the
 * frame that should consume them, one step per frame.
 */
#include "platform/canvas/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "platform/canvas/animator.h"
#include "platform/canvas/particles.h"
#include "platform/engine.h"
#include "platform/random.h"
#include "platform/render/camera.h"
#include "support/temp_dir.h"

namespace engine {
namespace {

// Feeds one scripted input state per frame (then an idle one).
class QueuedInput : public InputSource {
public:
    // The tests fill this by position, as in {true, false, point}, so the order of the fields is
    // part of its use. Down and up are the edges of a press, not its state.
    struct Step {
        bool down = false, up = false;
        Vec2 at;
        bool key_down = false, key_up = false;  // Space
    };
    void Push(Step s) { steps_.push_back(s); }
    void Sample(long long, InputState& state) override {
        // With an empty queue the state is left exactly as it was handed in.
        if (steps_.empty()) return;
        const Step s = steps_.front();
        steps_.pop_front();
        state.pointer = s.at;
        state.pointer_down = s.down;
        state.pointer_up = s.up;
        // A step with both edges is a press and release inside one frame, so the pointer does not
        // count as held.
        state.pointer_held = s.down && !s.up;
        state.key_space = s.key_down;
        state.key_space_up = s.key_up;
    }

private:
    std::deque<Step> steps_;
};

// The default size, 1080 x 1920, is also the reference screen, where one canvas unit is one pixel.
// Tests here can therefore compare draw commands with canvas sizes directly.
class CanvasTest : public ::testing::Test {
protected:
    explicit CanvasTest(int w = 1080, int h = 1920) : engine_(Options(w, h)) {
        engine_.AddModule(std::make_shared<CanvasSystem>());
        input_ = std::make_shared<QueuedInput>();
        engine_.SetInputSource(input_);
        // The scene starts empty, without even a camera; tests with world canvases create and tag
        // their own.
        engine_.BuildScene([](Scene&) {});
    }
    static Engine::Options Options(int w, int h) {
        Engine::Options o;
        o.screen_width = w;
        o.screen_height = h;
        return o;
    }
    Scene& scene() { return engine_.scene(); }
    // The default step of 1/64 s is exact in binary floating point, so frame counts turn into
    // times without rounding: 32 frames are exactly 0.5 s.
    void Frame(float dt = 1.0f / 64) { engine_.RunFrame(dt); }
    const std::vector<DrawCommand>& commands() { return engine_.canvasLayer().commands(); }

    // Each call makes another canvas, and the earlier ones stay in the scene and go on drawing
    // until they are switched off.
    GameObject& ScreenCanvas() {
        GameObject& c = scene().Create("Canvas");
        c.AddComponent<Canvas>();
        return c;
    }

    Engine engine_;
    std::shared_ptr<QueuedInput> input_;
    ::testing_support::LogCapture log_;
};

void ExpectRect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 0.01f);
    EXPECT_NEAR(r.y, y, 0.01f);
    EXPECT_NEAR(r.width, w, 0.01f);
    EXPECT_NEAR(r.height, h, 0.01f);
}

// ---------------------------------------------------------------------------------------------
// Screen-space layout

struct ScreenCase {
    int width, height;
    float k;  // expected screen pixels per canvas unit
};

class ScreenLayoutTest : public ::testing::TestWithParam<ScreenCase> {};

// Builds its own engine because the screen size comes from the parameter. The panel and its label
// are nested so that offset, size and font size all have to pass through the parent's scale as
// well as the screen's.
TEST_P(ScreenLayoutTest, AnchorOffsetPivotAndScaleFollowTheReferenceScreen) {
    const ScreenCase c = GetParam();
    Engine::Options o;
    o.screen_width = c.width;
    o.screen_height = c.height;
    Engine engine(o);
    engine.AddModule(std::make_shared<CanvasSystem>());
    engine.BuildScene([](Scene& s) {
        GameObject& canvas = s.Create("Canvas");
        canvas.AddComponent<Canvas>();
        // A panel 300 units above the bottom centre, scaled by 2, holding a text 20 units up.
        GameObject& panel = canvas.AddChild("Panel");
        panel.transform().SetLocalPosition({0, 300, 0});
        panel.transform().SetLocalScale({2, 2, 1});
        auto& image = panel.AddComponent<UIImage>();
        image.SetAnchor({0.5f, 0});
        image.SetSize({200, 50});
        GameObject& label = panel.AddChild("Label");
        label.transform().SetLocalPosition({0, 20, 0});
        auto& text = label.AddComponent<UIText>("Score");
        text.SetAnchor({0.5f, 0});
        text.SetPivot({0, 1});  // top-left corner at the point
        text.SetSize({100, 30});
        text.SetFontSize(25);
    });
    engine.RunFrame(1.0f / 60);
    const auto& cmds = engine.canvasLayer().commands();
    ASSERT_EQ(cmds.size(), 2u);
    // Draw rectangles start at their top-left corner with y downwards, while positions count
    // upwards from the anchor. At k = 1 the panel is 400 x 100 around a point 300 above the
    // bottom, so x = 540 - 200 = 340 and y = 1920 - 300 - 50 = 1570.
    const float W = static_cast<float>(c.width), H = static_cast<float>(c.height), k = c.k;
    EXPECT_EQ(cmds[0].kind, DrawCommand::Kind::Rect);  // parents under their children
    ExpectRect(cmds[0].rect, W / 2 - 200 * k, H - 300 * k - 50 * k, 400 * k, 100 * k);
    EXPECT_EQ(cmds[1].kind, DrawCommand::Kind::Text);
    // The text's offset is scaled by the panel: 300 + 2 * 20 units up.
    ExpectRect(cmds[1].rect, W / 2, H - 340 * k, 200 * k, 60 * k);
    // Font size 25 doubled by the panel is 50, then scaled by the screen and rounded: at k = 0.375
    // that is 18.75, so 19.
    EXPECT_EQ(cmds[1].font_size, static_cast<int>(std::lround(50 * k)));
    EXPECT_EQ(cmds[1].text, "Score");
}

// The scale is the smaller of width / 1080 and height / 1920. For 1440 x 1920 that is min(1.33, 1)
// = 1, for 1080 x 2400 min(1, 1.25) = 1, and for 720 x 720 min(0.67, 0.375) = 0.375.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenLayoutTest,
                         ::testing::Values(ScreenCase{1080, 1920, 1.0f}, ScreenCase{540, 960, 0.5f},
                                           ScreenCase{1440, 1920, 1.0f},    // wider: height decides
                                           ScreenCase{1080, 2400, 1.0f},    // taller: width decides
                                           ScreenCase{720, 720, 0.375f}));  // square: height decides

TEST_F(CanvasTest, TextCarriesItsStyleAndHidesWithItsComponentOrObject) {
    GameObject& canvas = ScreenCanvas();
    GameObject& label = canvas.AddChild("Label");
    auto& text = label.AddComponent<UIText>("12");
    text.SetColor(Color::Rgba8(20, 20, 20));
    text.SetAlignment(TextAnchor::UpperRight);
    text.SetWordWrap(true);
    Frame();
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].align, TextAnchor::UpperRight);
    EXPECT_TRUE(commands()[0].word_wrap);
    EXPECT_EQ(commands()[0].color, Color::Rgba8(20, 20, 20));
    EXPECT_EQ(commands()[0].clip, Rect(0, 0, 1080, 1920));

    // Component, object, canvas and empty text are tried in turn, and each switch is turned back
    // on before the next is tried. Otherwise an earlier one could be the reason why nothing is
    // drawn.
    text.SetEnabled(false);
    Frame();
    EXPECT_TRUE(commands().empty());
    text.SetEnabled(true);
    label.SetActive(false);
    Frame();
    EXPECT_TRUE(commands().empty());
    label.SetActive(true);
    canvas.GetComponent<Canvas>()->SetEnabled(false);
    Frame();
    EXPECT_TRUE(commands().empty());
    canvas.GetComponent<Canvas>()->SetEnabled(true);
    text.SetText("");  // nothing to draw
    Frame();
    EXPECT_TRUE(commands().empty());
}

// A ringed text: eight copies in the ring's colour around its place, at least a pixel out and in
// proportion to the glyphs, then the text itself on top; the ring fades with the text.
TEST_F(CanvasTest, AnOutlinedTextDrawsItsRingFirstAndFadesWithIt) {
    GameObject& canvas = ScreenCanvas();
    auto& text = canvas.AddChild("Score").AddComponent<UIText>("7");
    text.SetFontSize(100);
    text.SetColor(Color::Rgba8(30, 44, 86, 128));
    text.SetOutline(Color::White(), 5);
    Frame();
    // Eight ring copies and the text itself. The text comes last, so it lies over its ring and
    // back() finds it.
    ASSERT_EQ(commands().size(), 9u);
    const DrawCommand& own = commands().back();
    EXPECT_EQ(own.color, Color::Rgba8(30, 44, 86, 128));
    float widest = 0;
    // Written as i + 1 < size so that the loop leaves out the text itself and does not wrap around
    // on an empty list, as size() - 1 would.
    for (size_t i = 0; i + 1 < commands().size(); ++i) {
        const DrawCommand& ring = commands()[i];
        EXPECT_EQ(ring.text, "7");
        EXPECT_EQ(ring.font_size, own.font_size);
        EXPECT_FLOAT_EQ(ring.color.r, 1.0f);
        // The outline colour is opaque white, yet the ring's alpha must equal the text's 128 /
        // 255, about 0.5. A ring that stayed opaque would remain visible while the text fades.
        EXPECT_NEAR(ring.color.a, own.color.a, 1e-6f);
        // The larger of the two offsets is taken because a copy beside the text has one offset of
        // zero; only both together say how far out it lies.
        const float dx = std::fabs(ring.rect.x - own.rect.x), dy = std::fabs(ring.rect.y - own.rect.y);
        EXPECT_GE(std::max(dx, dy), 1.0f);
        widest = std::max(widest, std::max(dx, dy));
    }
    EXPECT_FLOAT_EQ(widest, 5.0f) << "5 canvas units at one pixel each on the reference screen";
    text.SetOutline(Color::White(), 0);
    Frame();
    EXPECT_EQ(commands().size(), 1u) << "no ring without a width";
}

// The canvases are created in the reverse of the expected order, top first and world last, so
// creation order alone cannot give the right result. The camera is there because world canvases
// are not drawn without one.
TEST_F(CanvasTest, ScreenCanvasesDrawOverWorldCanvasesInSortingOrder) {
    GameObject& cam = scene().Create("Main Camera");
    cam.SetTag("MainCamera");
    cam.transform().SetPosition({0, 0, -10});
    cam.AddComponent<Camera>();
    GameObject& top = ScreenCanvas();
    top.GetComponent<Canvas>()->SetSortingOrder(5);
    top.AddChild("A").AddComponent<UIText>("top");
    GameObject& bottom = ScreenCanvas();
    bottom.AddChild("B").AddComponent<UIText>("bottom");
    GameObject& world = scene().Create("World");
    world.AddComponent<Canvas>(Canvas::Mode::WorldSpace);
    world.transform().SetLocalScale({0.01f, 0.01f, 0.01f});
    world.AddChild("C").AddComponent<UIText>("world");
    Frame();
    ASSERT_EQ(commands().size(), 3u);
    EXPECT_EQ(commands()[0].text, "world");
    EXPECT_EQ(commands()[1].text, "bottom");
    EXPECT_EQ(commands()[2].text, "top");
}

// The camera is turned on two axes and moved off the origin, so a projection that ignored its
// rotation or position would miss the expected point.
TEST_F(CanvasTest, WorldTextSitsWhereTheMainCameraSeesItsObject) {
    GameObject& cam_object = scene().Create("Main Camera");
    cam_object.SetTag("MainCamera");
    cam_object.transform().SetEulerAngles({30, 45, 0});
    cam_object.transform().SetPosition({-8, 9, -8});
    auto& cam = cam_object.AddComponent<Camera>();
    cam.SetOrthographicSize(6);

    GameObject& canvas = scene().Create("Texts");
    canvas.AddComponent<Canvas>(Canvas::Mode::WorldSpace);
    canvas.transform().SetLocalScale({0.01f, 0.01f, 0.01f});
    GameObject& text_object = canvas.AddChild("Text");
    text_object.transform().SetPosition({1, 2, 3});
    text_object.transform().SetLocalScale({10, 10, 10});  // 0.1 of a unit per canvas unit
    auto& text = text_object.AddComponent<UIText>("+3");
    text.SetSize({40, 20});
    text.SetFontSize(30);
    Frame();

    ASSERT_EQ(commands().size(), 1u);
    const Vec3 sp = cam.WorldToScreenPoint({1, 2, 3});
    // An orthographic size of 6 is half the view's height, so 12 scene units fill 1920 pixels: 160
    // per unit. The 40-wide text at 0.1 scene units per canvas unit is then 640 pixels wide, and
    // font size 30 becomes 480.
    const float ppu = 1920.0f / 12;  // pixels per scene unit for a half height of 6
    const Rect& r = commands()[0].rect;
    EXPECT_NEAR(r.x + r.width / 2, sp.x, 0.01f);
    EXPECT_NEAR(r.y + r.height / 2, 1920 - sp.y, 0.01f);
    EXPECT_NEAR(r.width, 40 * 0.1f * ppu, 0.01f);
    EXPECT_EQ(commands()[0].font_size, static_cast<int>(std::lround(30 * 0.1f * ppu)));

    // Behind the camera, or without a main camera, a world text is not drawn.
    text_object.transform().SetPosition(cam_object.transform().position() - cam_object.transform().forward());
    Frame();
    EXPECT_TRUE(commands().empty());
    // The text goes back into view before the tag is removed, so the second empty result can only
    // come from the missing main camera.
    text_object.transform().SetPosition({1, 2, 3});
    cam_object.SetTag("Untagged");
    Frame();
    EXPECT_TRUE(commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Buttons

struct ClickCase {
    const char* name;
    Vec2 down, up;  // pointer positions, y upwards
    bool clicked;
};

// Takes the fixture from CanvasTest and adds the parameter separately, because TestWithParam would
// bring in a second Test base.
class ButtonTest : public CanvasTest, public ::testing::WithParamInterface<ClickCase> {};

// The button covers x 440..640, y (up) 900..1020 of the 1080 x 1920 screen.
constexpr Vec2 kOn{540, 960}, kOff{100, 100};

TEST_P(ButtonTest, ClickNeedsPressAndReleaseOverTheButton) {
    const ClickCase c = GetParam();
    GameObject& canvas = ScreenCanvas();
    GameObject& restart = canvas.AddChild("Reset");
    auto& image = restart.AddComponent<UIImage>();
    image.SetSize({200, 120});
    int clicks = 0;
    restart.AddComponent<UIButton>().SetOnClick([&] { ++clicks; });
    // Press and release go into separate frames, so the state between them can be checked: the
    // button counts as pressed only if the press itself landed on it.
    input_->Push({true, false, c.down});
    input_->Push({false, true, c.up});
    Frame();
    EXPECT_EQ(restart.GetComponent<UIButton>()->pressed(), c.down == kOn);
    Frame();
    EXPECT_EQ(clicks, c.clicked ? 1 : 0) << c.name;
    EXPECT_FALSE(restart.GetComponent<UIButton>()->pressed());
}

// The cases are named by index because their descriptions contain spaces, which GoogleTest does
// not allow in test names.
INSTANTIATE_TEST_SUITE_P(Clicks, ButtonTest,
                         ::testing::Values(ClickCase{"press and release on it", kOn, kOn, true},
                                           ClickCase{"release elsewhere", kOn, kOff, false},
                                           ClickCase{"press elsewhere", kOff, kOn, false}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(CanvasTest, TopmostInteractableButtonTakesTheClickAndMayReloadTheScene) {
    std::vector<std::string> clicked;
    // Both buttons are the same size in the same place, so only their order decides which one gets
    // the click. The name is captured by value, as the handler runs long after this call has
    // returned.
    auto add = [&](GameObject& canvas, const char* name) -> GameObject& {
        GameObject& o = canvas.AddChild(name);
        o.AddComponent<UIImage>().SetSize({400, 400});
        o.AddComponent<UIButton>().SetOnClick([&clicked, name] { clicked.push_back(name); });
        return o;
    };
    {
        // The click below loads another scene, so the references to this canvas and its button end
        // with the block and the second half builds new objects.
        GameObject& canvas = ScreenCanvas();
        add(canvas, "under");
        GameObject& over = add(canvas, "over");
        engine_.RegisterScene("Next", [](Scene& s) { s.Create("Fresh"); });
        // Replaces the handler set by add: the list afterwards holds "over" once, not twice.
        // Loading a scene from inside a click handler has to work, since that is how a restart is
        // triggered.
        over.GetComponent<UIButton>()->SetOnClick([&] {
            clicked.push_back("over");
            engine_.LoadScene("Next");  // the restart control's action
        });
        input_->Push({true, true, kOn});  // press and release within one frame
        Frame();
        EXPECT_EQ(clicked, std::vector<std::string>{"over"});
        EXPECT_NE(scene().Find("Fresh"), nullptr);
    }

    // A button that cannot be clicked lets the one under it take the click.
    GameObject& canvas = ScreenCanvas();
    GameObject& a = add(canvas, "under");
    GameObject& b = add(canvas, "over");
    b.GetComponent<UIButton>()->SetInteractable(false);
    clicked.clear();
    input_->Push({true, true, kOn});
    Frame();
    EXPECT_EQ(clicked, std::vector<std::string>{"under"});
    // With the lower button gone, only the one that cannot be clicked is left under the pointer,
    // and the press must do nothing.
    a.SetActive(false);
    clicked.clear();
    input_->Push({true, true, kOn});
    Frame();
    EXPECT_TRUE(clicked.empty());
}

// A button that ignores input for a while after it appears: what counts is when the press
// began, and a click needs the release (pointer over the button, or the key coming up).
TEST_F(CanvasTest, AButtonThatWaitsIgnoresPressesBegunTooSoonAndActsOnRelease) {
    struct Case {
        const char* name;
        bool key;            // Space instead of the pointer
        // At 64 frames a second the wait of 0.7 s ends between frames 44 and 45. A press at frame
        // 40 comes after 0.625 s and is too soon, even if released at frame 60 (0.94 s); one at
        // frame 52 comes after 0.81 s and counts.
        int press, release;  // frames after the button came on screen (64 a second)
        bool clicked;
    };
    const Case cases[] = {
        {"tap at once", false, 1, 2, false},
        {"tap within the wait", false, 40, 41, false},
        {"press within, release after the wait", false, 40, 60, false},
        {"tap after the wait", false, 52, 53, true},
        {"key at once", true, 1, 2, false},
        {"key down within, up after the wait", true, 40, 60, false},
        {"key after the wait", true, 52, 53, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameObject& canvas = ScreenCanvas();
        GameObject& restart = canvas.AddChild("Reset");
        restart.AddComponent<UIImage>().SetSize({200, 120});
        int clicks = 0;
        auto& button = restart.AddComponent<UIButton>();
        button.SetOnClick([&] { ++clicks; });
        button.SetSubmitKeys(true);
        button.SetIgnoreInputFor(0.7f);  // 44.8 frames
        // One frame is run with the button inactive, so that it really appears at the next one and
        // the frame numbers of the cases count from there.
        restart.SetActive(false);
        Frame();
        restart.SetActive(true);
        Frame();  // on screen from here
        for (int f = 1; f <= c.release; ++f) {
            // The pointer rests over the button in each step, in the key cases too, so its
            // position is never the reason for a missing click.
            QueuedInput::Step step{false, false, kOn};
            if (c.key) {
                step.key_down = f == c.press;
                step.key_up = f == c.release;
            } else {
                step.down = f == c.press;
                step.up = f == c.release;
            }
            // One step is pushed just before each frame, which keeps step f and frame f together.
            // Frames between press and release carry neither edge.
            input_->Push(step);
            Frame();
            if (f < c.release) {
                EXPECT_EQ(clicks, 0) << "nothing before the release, frame " << f;
            }
        }
        EXPECT_EQ(clicks, c.clicked ? 1 : 0);
        // Switches off this case's button before the next one is made. Otherwise it would still
        // lie at the same place and listen for the same key.
        canvas.SetActive(false);
        Frame();
    }
}

// A button that waits shows it: dimmed, with a bar along its lower edge that fills as the wait
// runs, then its own colour and no bar once it takes input.
TEST_F(CanvasTest, AWaitingButtonIsDimmedWithABarThatFillsUntilItArms) {
    GameObject& canvas = ScreenCanvas();
    GameObject& restart = canvas.AddChild("Reset");
    auto& face = restart.AddComponent<UIImage>();
    face.SetSize({400, 120});
    face.SetColor(Color::Rgba8(242, 140, 40));
    face.SetCornerRadius(60);
    restart.AddComponent<UIButton>().SetIgnoreInputFor(0.5f);  // 32 frames
    struct Step {
        // Frames are added up over the steps: the looks come after 2, 17 and 37 frames. With a
        // wait of 32 frames that is about 0.06 and 0.53 of the way, then past the end.
        int frames;       // run before looking
        bool bar;         // still arming
        float min, max;   // the bar's share of the face's width between the rounded ends
    };
    const Step steps[] = {{2, true, 0.0f, 0.1f}, {15, true, 0.4f, 0.6f}, {20, false, 0, 0}};
    // Starts below zero so that the first share passes the "greater than last" check even if the
    // bar is still empty.
    float last = -1;
    for (const Step& st : steps) {
        for (int i = 0; i < st.frames; ++i) Frame();
        SCOPED_TRACE(st.frames);
        ASSERT_EQ(commands().size(), st.bar ? 2u : 1u);
        const DrawCommand& body = commands()[0];
        if (!st.bar) {
            EXPECT_EQ(body.color, Color::Rgba8(242, 140, 40));
            continue;
        }
        // Undimmed, the red channel would be 242 / 255, about 0.95. The bar keeps that full colour
        // and so stands out from the face.
        EXPECT_LT(body.color.r, 0.7f) << "dimmed";
        const DrawCommand& bar = commands()[1];
        EXPECT_EQ(bar.color, Color::Rgba8(242, 140, 40));
        // The full length of the bar leaves out both rounded ends: 400 - 2 * 60 = 280 pixels here.
        const float share = bar.rect.width / (body.rect.width - 2 * body.corner_radius);
        EXPECT_GE(share, st.min);
        EXPECT_LE(share, st.max);
        EXPECT_GT(share, last);
        last = share;
        // Draw commands count y downwards, so a larger y is lower on the screen.
        EXPECT_GT(bar.rect.y, body.rect.y + body.rect.height / 2) << "along the lower edge";
    }
}

// ---------------------------------------------------------------------------------------------
// Animators

AnimationClip GameOverClip() {
    // The clip is as long as its latest key, 0.5 s. The alpha track ends earlier, at 0.25 s, and
    // holds its last value from there.
    AnimationClip clip("GameOverShow");
    clip.Position(0, {0, -800, 0}).Position(0.5f, {0, 0, 0});
    clip.Alpha(0, 0).Alpha(0.25f, 1);
    clip.Scale(0, {0.5f, 0.5f, 1}).Scale(0.5f, {1, 1, 1});
    return clip;
}

TEST_F(CanvasTest, TriggerPlaysItsClipInGameTimeAndHoldsTheLastPose) {
    GameObject& canvas = ScreenCanvas();
    GameObject& panel = canvas.AddChild("Panel");
    panel.AddComponent<UIImage>();
    auto& anim = panel.AddComponent<Animator>();
    anim.AddClip(GameOverClip());
    anim.AddTrigger("GameOver", "GameOverShow");
    EXPECT_FLOAT_EQ(anim.ClipLength("GameOverShow"), 0.5f);
    EXPECT_FLOAT_EQ(anim.ClipLength("Missing"), 0.0f);
    // The animator has a trigger but no default clip, so frames alone start nothing.
    Frame(0.125f);
    EXPECT_FALSE(anim.isPlaying());

    anim.SetTrigger("GameOver");
    EXPECT_TRUE(anim.isPlaying());
    EXPECT_EQ(panel.transform().localPosition(), Vec3(0, -800, 0));  // first pose at once
    // An eighth of a second is a quarter of the move and half of the fade: -800 + 200 = -600,
    // scale 0.5 + 0.125 = 0.625, alpha 0.5.
    Frame(0.125f);
    EXPECT_NEAR(panel.transform().localPosition().y, -600, 1e-3);
    EXPECT_NEAR(panel.transform().localScale().x, 0.625f, 1e-5);
    EXPECT_NEAR(anim.alpha(), 0.5f, 1e-5);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_NEAR(commands()[0].color.a, 0.5f, 1e-5);  // the alpha reaches the canvas

    // The menu's pause stretches the clip: almost nothing moves.
    Time::SetTimeScale(0.00001f);
    Frame(0.125f);
    EXPECT_NEAR(panel.transform().localPosition().y, -600, 0.1);
    // The time scale is static state and has to go back to 1, or the clip would not reach its end.
    // Three more frames of 0.125 s then bring it from 0.125 to 0.5 s.
    Time::SetTimeScale(1);
    Frame(0.125f);
    Frame(0.125f);
    Frame(0.125f);
    EXPECT_FALSE(anim.isPlaying());
    EXPECT_EQ(panel.transform().localPosition(), Vec3(0, 0, 0));
    EXPECT_FLOAT_EQ(anim.alpha(), 1);
    // A finished clip remains the current one, which is what holds its last pose and lets other
    // code ask what was shown.
    EXPECT_EQ(anim.currentClip()->name, "GameOverShow");

    anim.SetTrigger("Critical");  // unknown: logged, nothing changes
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"Parameter 'Critical' does not exist."});
    EXPECT_EQ(anim.currentClip()->name, "GameOverShow");
}

TEST_F(CanvasTest, LoopingDefaultClipWrapsAndCopiesKeepTheirClips) {
    // The clips and the default are set on the template only, so the copy can play "Bob" only if
    // copying carries both over.
    auto tmpl = GameObject::CreateTemplate("Floating");
    auto& anim = tmpl->AddComponent<Animator>();
    AnimationClip bob("Bob");
    bob.loop = true;
    bob.Position(0, {0, 0, 0}).Position(1, {0, 10, 0});
    anim.AddClip(bob);
    anim.SetDefaultClip("Bob");
    tmpl->AddComponent<UIText>("x");

    GameObject& copy = scene().Instantiate(*tmpl);
    auto* copied = copy.GetComponent<Animator>();
    ASSERT_NE(copied, nullptr);
    EXPECT_FLOAT_EQ(copied->ClipLength("Bob"), 1.0f);
    // This frame starts the clip at time zero without advancing it. The five that follow add 1.25
    // s, which wraps to 0.25 s in the one-second loop and gives a height of 2.5.
    Frame(0.25f);  // starts the default clip
    EXPECT_TRUE(copied->isPlaying());
    for (int i = 0; i < 5; ++i) Frame(0.25f);  // 1.25 s into the loop
    EXPECT_NEAR(copy.transform().localPosition().y, 2.5f, 1e-4);
    EXPECT_NEAR(copied->currentTime(), 0.25f, 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Particles

ParticleSystem::Settings Burst() {
    ParticleSystem::Settings s;
    s.burst_count = 12;
    s.lifetime = 0.5f;
    s.lifetime_spread = 0.5f;
    s.speed = 4;
    s.gravity = 1;
    return s;
}

TEST_F(CanvasTest, BurstPlaysOnCopyAndStopsByItself) {
    auto tmpl = GameObject::CreateTemplate("CoinBurst");
    tmpl->AddComponent<ParticleSystem>(Burst());
    GameObject& copy = scene().Instantiate(*tmpl, {1, 2, 3}, Quat::Identity());
    auto* ps = copy.GetComponent<ParticleSystem>();
    EXPECT_TRUE(ps->isPlaying());  // right after the copy, before any frame
    // The first frame emits the burst without moving it, so all twelve particles are still exactly
    // at the copy's position. The next frame is the first to move them.
    Frame();
    ASSERT_EQ(ps->particles().size(), 12u);
    for (auto& p : ps->particles()) EXPECT_EQ(p.position, Vec3(1, 2, 3));
    Frame();
    const float y0 = 2;
    bool rising = false;
    // One particle above the start is enough; the directions differ, so not each of them has to
    // rise.
    for (auto& p : ps->particles()) rising |= p.position.y > y0;
    EXPECT_TRUE(rising);  // they fly up and out before they fall
    // The limit of 40 frames is 0.625 s, a little more than the longest lifetime of 0.5 s, so a
    // burst that never ended would fail the check below and not hang the test.
    for (int i = 0; i < 40 && ps->isPlaying(); ++i) Frame();
    EXPECT_FALSE(ps->isPlaying());
    EXPECT_TRUE(ps->particles().empty());
    Frame();
    EXPECT_FALSE(ps->isPlaying());  // a one-shot burst does not come back

    ps->Play();
    EXPECT_TRUE(ps->isPlaying());
    ps->Stop();
    EXPECT_FALSE(ps->isPlaying());
}

TEST_F(CanvasTest, BurstsRepeatExactlyWithoutTouchingTheGameGenerator) {
    // The first number drawn by an untouched engine. The fixture's engine sets nothing but its
    // screen size, so its own first draw must match at the end, unless a burst has used up numbers
    // in between.
    const float game_draw = [] {
        Engine probe;
        return probe.random().Value();
    }();
    auto run = [&](ParticleSystem::Settings s) {
        GameObject& o = scene().Create("Burst");
        auto& ps = o.AddComponent<ParticleSystem>(s);
        // Two frames are needed: after the first, all particles sit at the same point whatever the
        // seed, and only the second spreads them so that two bursts can be told apart.
        Frame();
        Frame();
        std::vector<Vec3> at;
        for (auto& p : ps.particles()) at.push_back(p.position);
        return at;
    };
    const auto a = run(Burst());
    const auto b = run(Burst());
    EXPECT_EQ(a, b);
    auto other = Burst();
    // The control for the comparison above: another seed must give other positions, or equal
    // results would prove nothing.
    other.seed = 7;
    EXPECT_NE(run(other), a);
    EXPECT_EQ(engine_.random().Value(), game_draw);
}

}  // namespace
}  // namespace engine

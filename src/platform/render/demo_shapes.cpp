/*
 * Fills a scene with a fixed set of objects: camera and light first, then solid shapes, a particle
 * burst, a label in the world and a screen canvas. BuildShapes only creates and configures them;
 * movement comes later from components, with BurstAgain restarting the particles and an Animator
 * pulsing the panel. Shape is the shared path for every mesh object.
 */
#include "platform/render/demo_shapes.h"

#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/canvas/particles.h"
#include "platform/render/camera.h"
#include "platform/render/mesh.h"
#include "platform/scene.h"
#include "platform/task.h"

namespace engine::demo {
namespace {

// Fires its object's particle burst again whenever the last one has died down.
class BurstAgain : public ComponentOf<BurstAgain> {
public:
    void Start() override { StartTask(Loop()); }

private:
    // Polls without end, so a new burst starts at the first check after the old one stops, not at
    // once. The particle system is looked up on each round, so none is fired if the object has
    // none at that moment.
    Task Loop() {
        for (;;) {
            co_await WaitSeconds(0.4);
            auto* ps = gameObject().GetComponent<ParticleSystem>();
            if (ps && !ps->isPlaying()) ps->Play();
        }
    }
};

// `position` is the centre of the shape, so an object standing on the ground needs y at half its
// height.
GameObject& Shape(Scene& scene, const char* name, PrimitiveKind kind, Vec3 position, Vec3 size, Color color) {
    GameObject& o = scene.Create(name);
    o.transform().SetPosition(position);
    o.AddComponent<MeshRenderer>(kind, size, color);
    return o;
}

}  // namespace

void BuildShapes(Scene& scene) {
    GameObject& cam_object = scene.Create("Main Camera");
    cam_object.SetTag("MainCamera");
    cam_object.transform().SetEulerAngles({35, 45, 0});
    // The rotation has to be set first, because forward() depends on it. Stepping back 30 units
    // along it keeps {0, 0.5, 0} in the middle of the view.
    cam_object.transform().SetPosition(Vec3{0, 0.5f, 0} - cam_object.transform().forward() * 30.0f);
    auto& cam = cam_object.AddComponent<Camera>();
    cam.SetOrthographicSize(7);
    cam.SetSky(Color::Rgba8(88, 140, 208), Color::Rgba8(212, 230, 246));
    // The fog has the colour of the sky's bottom edge, so far objects fade into the background.
    // The point the camera aims at is 30 units away and gets (30 - 26) / (46 - 26) = 20% fog.
    cam.SetFog(true, Color::Rgba8(212, 230, 246), 26, 46);

    GameObject& sun = scene.Create("Sun");
    sun.transform().SetEulerAngles({50, -30, 0});
    sun.AddComponent<Light>();

    // The slab is 0.5 thick and centred at -0.25, which puts its top at y = 0, the level the other
    // shapes are placed from.
    Shape(scene, "Ground", PrimitiveKind::Box, {0, -0.25f, 0}, {14, 0.5f, 14}, Color::Rgba8(236, 242, 250));
    Shape(scene, "Box", PrimitiveKind::Box, {-2.5f, 0.75f, 0}, {1.5f, 1.5f, 1.5f}, Color::Rgba8(222, 76, 64));
    Shape(scene, "Sphere", PrimitiveKind::Sphere, {0, 0.8f, 2.5f}, {1.6f, 1.6f, 1.6f}, Color::Rgba8(246, 196, 48));
    Shape(scene, "Cylinder", PrimitiveKind::Cylinder, {2.5f, 0.8f, 0}, {1.3f, 1.6f, 1.3f}, Color::Rgba8(58, 120, 216));
    Shape(scene, "Capsule", PrimitiveKind::Capsule, {0.5f, 1, -3}, {0.9f, 2, 0.9f}, Color::Rgba8(150, 90, 200));
    Shape(scene, "Rock", PrimitiveKind::Rock, {3.5f, 0.45f, 3.5f}, {1.1f, 0.9f, 1.1f}, Color::Rgba8(128, 124, 132));
    for (int i = 0; i < 3; ++i) {
        // The trees step right and towards -z: the last, i = 2, stands at x = -1.3, z = 2.8. Each
        // trunk reaches y = 0.6 and its cone starts at 0.5, so the overlap leaves no gap.
        const Vec3 at{-4.5f + i * 1.6f, 0, 3.8f - i * 0.5f};
        Shape(scene, "Trunk", PrimitiveKind::Cylinder, at + Vec3{0, 0.3f, 0}, {0.3f, 0.6f, 0.3f},
              Color::Rgba8(110, 74, 48));
        Shape(scene, "Tree", PrimitiveKind::Cone, at + Vec3{0, 1.5f, 0}, {1.3f, 2.0f, 1.3f}, Color::Rgba8(46, 140, 88));
    }

    GameObject& burst = scene.Create("Burst");
    // The box's top is at 1.5, so the flakes start 0.4 above it.
    burst.transform().SetPosition({-2.5f, 1.9f, 0});
    ParticleSystem::Settings flakes;
    flakes.burst_count = 24;
    flakes.speed = 4;
    flakes.start_color = Color::Rgba8(255, 236, 120);
    flakes.end_color = Color(1, 1, 1, 0);
    burst.AddComponent<ParticleSystem>(flakes);
    burst.AddComponent<BurstAgain>();

    GameObject& world_canvas = scene.Create("World Canvas");
    world_canvas.AddComponent<Canvas>(Canvas::Mode::WorldSpace);
    // Shrinks canvas units to hundredths of a scene unit, so that a font size of 70 suits a scene
    // a few units wide.
    world_canvas.transform().SetLocalScale({0.01f, 0.01f, 0.01f});
    GameObject& label = world_canvas.AddChild("Label");
    label.transform().SetPosition({0, 2.3f, 2.5f});
    auto& plus = label.AddComponent<UIText>("+3");
    plus.SetFontSize(70);
    plus.SetColor(Color::Rgba8(20, 20, 20));

    GameObject& hud = scene.Create("Canvas");
    hud.AddComponent<Canvas>();
    GameObject& title = hud.AddChild("Title");
    title.transform().SetLocalPosition({0, -170, 0});
    auto& title_text = title.AddComponent<UIText>("DriftAce");
    title_text.SetAnchor({0.5f, 1});
    title_text.SetSize({900, 160});
    title_text.SetFontSize(120);
    GameObject& panel = hud.AddChild("Panel");
    panel.transform().SetLocalPosition({0, 220, 0});
    auto& panel_image = panel.AddComponent<UIImage>();
    panel_image.SetAnchor({0.5f, 0});
    panel_image.SetSize({620, 150});
    panel_image.SetCornerRadius(40);
    panel_image.SetColor(Color::Rgba8(24, 40, 72, 200));
    auto& pulse = panel.AddComponent<Animator>();
    AnimationClip clip{"Pulse"};
    clip.loop = true;
    // The first and last keys are equal, so the loop restarts without a jump; the panel is 6%
    // larger at 0.6 seconds.
    clip.Scale(0, {1, 1, 1}).Scale(0.6f, {1.06f, 1.06f, 1}).Scale(1.2f, {1, 1, 1});
    pulse.AddClip(clip);
    pulse.SetDefaultClip("Pulse");
    // As a child of the panel, the hint pulses with it and needs no animator of its own.
    GameObject& hint = panel.AddChild("Hint");
    auto& hint_text = hint.AddComponent<UIText>("Tap to start");
    hint_text.SetAnchor({0.5f, 0});
    hint_text.SetSize({620, 150});
    hint_text.SetFontSize(64);
}

}  // namespace engine::demo

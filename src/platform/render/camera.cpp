/*
 * Projects world points to screen pixels for an orthographic view, and finds the camera and light
 * a scene is drawn with. The scale comes from the screen height alone; the width only shifts the
 * centre.
 */
#include "platform/render/camera.h"

#include "platform/engine.h"
#include "platform/scene.h"

namespace engine {

float Camera::PixelsPerUnit(int screen_height) const {
    // A half height of 7 on a 1400 pixel screen gives 1400 / 14 = 100 pixels per unit. A zero or
    // negative size gives 0, which puts every point at the screen centre instead of dividing by
    // zero.
    return size_ > 1e-6f ? static_cast<float>(screen_height) / (2 * size_) : 0.0f;
}

// Depth does not divide x and y, so a point behind the camera still gets plausible pixels; callers
// must check the sign of z.
Vec3 Camera::WorldToScreenPoint(Vec3 world, int screen_width, int screen_height) const {
    const Transform& t = transform();
    const Quat rot = t.rotation();
    const Vec3 d = world - t.position();
    const float ppu = PixelsPerUnit(screen_height);
    return {screen_width * 0.5f + Dot(d, rot * Vec3::Right()) * ppu,
            screen_height * 0.5f + Dot(d, rot * Vec3::Up()) * ppu, Dot(d, rot * Vec3::Forward())};
}

Vec3 Camera::WorldToScreenPoint(Vec3 world) const {
    const Engine& e = engine();
    return WorldToScreenPoint(world, e.screenWidth(), e.screenHeight());
}

Camera* Camera::Main(const Scene& scene) {
    // The first object in scene order tagged MainCamera whose first camera is enabled.
    std::vector<Component*> cameras;
    scene.Collect(ComponentSet::Camera, cameras);
    for (Component* c : cameras) {
        auto* cam = static_cast<Camera*>(c);
        GameObject& o = cam->gameObject();
        if (cam->enabled() && o.CompareTag("MainCamera") && o.GetComponent<Camera>() == cam) return cam;
    }
    return nullptr;
}

Light* Light::Main(const Scene& scene) { return scene.FindObjectOfType<Light>(); }

}  // namespace engine

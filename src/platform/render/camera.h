// The view of the 3D scene (an orthographic camera with a sky gradient and distance fog) and the
// directional light that shades it. Both are plain components; the renderer draws through the
// main camera, the object tagged "MainCamera".
//
// Axes: the camera looks along its object's forward axis (+z), with +x to the right of the screen
// and +y up, so that a rider heading left (-x) moves left on the screen.
#pragma once

#include "platform/math.h"
#include "platform/object.h"

namespace engine {

class Scene;

class Camera : public ComponentOf<Camera> {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Camera);
    // Half the vertical extent of the view in scene units.
    float orthographicSize() const { return size_; }
    void SetOrthographicSize(float s) { size_ = s; }
    // Clip distances along the view axis, scene units.
    float nearClip() const { return near_; }
    float farClip() const { return far_; }
    void SetClipPlanes(float near_distance, float far_distance) {
        near_ = near_distance;
        far_ = far_distance;
    }

    // Background: a vertical gradient from the bottom colour to the top colour of the screen.
    Color skyTop() const { return sky_top_; }
    Color skyBottom() const { return sky_bottom_; }
    void SetSky(Color top, Color bottom) {
        sky_top_ = top;
        sky_bottom_ = bottom;
    }

    // Linear fog by distance along the view axis: none before `start`, all `color` from `end`.
    bool fogEnabled() const { return fog_; }
    Color fogColor() const { return fog_color_; }
    float fogStart() const { return fog_start_; }
    float fogEnd() const { return fog_end_; }
    void SetFog(bool on, Color color, float start, float end) {
        fog_ = on;
        fog_color_ = color;
        fog_start_ = start;
        fog_end_ = end;
    }

    // Screen pixels (y upwards, origin bottom-left) of a world point, for a screen of the given
    // size; z is the distance in front of the camera along its view axis (negative: behind).
    Vec3 WorldToScreenPoint(Vec3 world, int screen_width, int screen_height) const;
    // The same for the engine's current screen size.
    Vec3 WorldToScreenPoint(Vec3 world) const;
    // Screen pixels per scene unit at the given screen height.
    float PixelsPerUnit(int screen_height) const;

    // The enabled camera on the first active object tagged "MainCamera", or nullptr.
    static Camera* Main(const Scene& scene);

private:
    float size_ = 5;
    float near_ = 0.3f;
    float far_ = 1000;
    Color sky_top_ = Color::Rgba8(96, 150, 214);
    Color sky_bottom_ = Color::Rgba8(214, 232, 246);
    bool fog_ = false;
    Color fog_color_ = Color::Rgba8(214, 232, 246);
    float fog_start_ = 20;
    float fog_end_ = 60;
};

// A light from one direction: its object's forward axis is the way the light travels.
class Light : public ComponentOf<Light> {
public:
    Color color() const { return color_; }
    void SetColor(Color c) { color_ = c; }
    float intensity() const { return intensity_; }
    void SetIntensity(float i) { intensity_ = i; }
    // Ambient light from the sky above and bounced from the ground below.
    Color ambientSky() const { return ambient_sky_; }
    Color ambientGround() const { return ambient_ground_; }
    void SetAmbient(Color sky, Color ground) {
        ambient_sky_ = sky;
        ambient_ground_ = ground;
    }

    // Shadows cast by meshes onto meshes near the view; `strength` 0 (none) to 1 (no direct
    // light in the shadow).
    bool shadows() const { return shadows_; }
    float shadowStrength() const { return shadow_strength_; }
    void SetShadows(bool on, float strength = 0.65f) {
        shadows_ = on;
        shadow_strength_ = strength;
    }

    // The enabled light on the first active object that has one, or nullptr.
    static Light* Main(const Scene& scene);

private:
    Color color_ = Color::Rgba8(255, 246, 232);
    float intensity_ = 0.7f;
    Color ambient_sky_ = Color::Rgba8(115, 125, 145);
    Color ambient_ground_ = Color::Rgba8(60, 60, 70);
    bool shadows_ = true;
    float shadow_strength_ = 0.65f;
};

}  // namespace engine

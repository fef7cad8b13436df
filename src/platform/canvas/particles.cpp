/*
 * Simulates bursts of particles in world space. Play only clears the old particles, reseeds the
 * generator and marks a burst as pending; the next Update emits it, and later ones age, move and
 * remove the particles. ColorOf and SizeOf derive the look from age over lifetime, so neither is
 * stored.
 */
#include "platform/canvas/particles.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"

namespace engine {

void ParticleSystem::Created() {
    if (settings_.play_on_awake) Play();
}

void ParticleSystem::Play() {
    particles_.clear();
    pending_burst_ = true;
    // A fresh, fixed sequence per play: the nth burst of a system looks the same on every run.
    rng_ = (uint64_t{settings_.seed} << 32) ^ (0x9e3779b97f4a7c15ull * ++plays_);
}

void ParticleSystem::Stop() {
    particles_.clear();
    pending_burst_ = false;
}

float ParticleSystem::NextUnit() {
    // splitmix64: small, fast and the same on every platform.
    uint64_t z = (rng_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    // The top 24 bits fit a float exactly, so the largest result is 1 - 2^-24 and rounding never
    // yields 1.
    return static_cast<float>(z >> 40) / static_cast<float>(1ull << 24);
}

void ParticleSystem::Emit() {
    const Vec3 origin = transform().position();
    const Quat rot = transform().rotation();
    const float cos_spread = std::cos(std::clamp(settings_.spread_angle, 0.0f, 180.0f) * kDegToRad);
    const int count = std::max(0, settings_.burst_count);
    particles_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Uniform over the spherical cap around the up axis.
        const float cos_t = 1 - NextUnit() * (1 - cos_spread);
        const float sin_t = std::sqrt(std::max(0.0f, 1 - cos_t * cos_t));
        const float phi = NextUnit() * 2 * 3.14159265f;
        const Vec3 dir = rot * Vec3{sin_t * std::cos(phi), cos_t, sin_t * std::sin(phi)};
        Particle p;
        p.position = origin;
        p.velocity = dir * (settings_.speed * (1 - settings_.speed_spread * NextUnit()));
        // The floor keeps the lifetime above zero, which ColorOf and SizeOf divide by.
        p.lifetime = std::max(0.01f, settings_.lifetime * (1 - settings_.lifetime_spread * NextUnit()));
        particles_.push_back(p);
    }
}

void ParticleSystem::Update() {
    if (pending_burst_) {
        pending_burst_ = false;
        Emit();
        // New particles spend their first frame at the origin with age 0.
        return;
    }
    if (particles_.empty()) return;
    const float dt = engine().clock().delta;
    const Vec3 fall{0, -9.81f * settings_.gravity * dt, 0};
    for (auto& p : particles_) {
        p.age += dt;
        // Velocity changes before position; swapping the two would alter every path.
        p.velocity += fall;
        p.position += p.velocity * dt;
    }
    particles_.erase(
        std::remove_if(particles_.begin(), particles_.end(), [](const Particle& p) { return p.age >= p.lifetime; }),
        particles_.end());
}

Color ParticleSystem::ColorOf(const Particle& p) const {
    const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
    const Color& a = settings_.start_color;
    const Color& b = settings_.end_color;
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

float ParticleSystem::SizeOf(const Particle& p) const {
    const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
    // With end_size 0.2, a particle halfway through its life has 1 - 0.8 * 0.5 = 0.6 of its birth
    // size.
    return settings_.size * (1 + (settings_.end_size - 1) * t);
}

}  // namespace engine

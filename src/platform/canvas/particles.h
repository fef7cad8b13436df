// One-shot particle bursts: a puff of small glowing flakes that fly out, fall, fade and die.
//
// Play() emits the whole burst at the object's world position in the next frame update; the
// particles then live in world space (moving the emitter does not drag them along). The system
// is playing from Play() until its last particle has died, then it stops by itself. Particles
// run in game time. Their random directions come from the system's own seeded generator, so
// effects repeat exactly and never disturb the game's random draws.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"

namespace engine {

class ParticleSystem : public ComponentOf<ParticleSystem> {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Particles);
    struct Settings {
        int burst_count = 16;
        float lifetime = 0.8f;         // seconds of game time
        float lifetime_spread = 0.3f;  // a particle lives up to this fraction shorter
        float speed = 3.0f;            // scene units per second at birth
        float speed_spread = 0.5f;     // a particle starts up to this fraction slower
        float spread_angle = 60.0f;    // degrees around the object's up axis; 180 = all around
        float size = 0.25f;            // diameter in scene units at birth
        float end_size = 0.2f;         // fraction of the size left at death
        float gravity = 1.0f;          // multiples of 9.81 downwards
        Color start_color = Color::White();
        Color end_color = Color(1, 1, 1, 0);
        bool play_on_awake = true;  // Play() when the object is first active
        uint32_t seed = 1;
    };

    struct Particle {
        Vec3 position;
        Vec3 velocity;
        float age = 0;
        float lifetime = 1;
    };

    ParticleSystem() = default;
    explicit ParticleSystem(Settings s) : settings_(s) {}

    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }

    // Starts a burst (a burst under way is replaced).
    void Play();
    // Ends the effect at once: every particle is removed.
    void Stop();
    bool isPlaying() const { return pending_burst_ || !particles_.empty(); }

    const std::vector<Particle>& particles() const { return particles_; }
    // Colour and diameter of a particle at its age.
    Color ColorOf(const Particle& p) const;
    float SizeOf(const Particle& p) const;

    void Created() override;
    void Update() override;

private:
    float NextUnit();  // uniform in [0, 1)
    void Emit();

    Settings settings_;
    std::vector<Particle> particles_;
    bool pending_burst_ = false;
    uint32_t plays_ = 0;
    uint64_t rng_ = 0;
};

}  // namespace engine

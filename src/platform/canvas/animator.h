// Short keyframed clips that move, scale and fade an object, played by named triggers.
//
// A clip has up to three tracks, each a list of keys sorted by time: the object's local position,
// its local scale, and an alpha that multiplies the colour of every canvas element on the object
// and below it. Values between keys are interpolated linearly; before the first key a track holds
// its first value, after the last key its last value. A clip without keys on a track leaves that
// property alone. Clips run in game time, so they freeze with the time scale.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"

namespace engine {

struct AnimationClip {
    template <class T>
    struct Key {
        float time;  // seconds from the start of the clip
        T value;
    };

    AnimationClip() = default;
    explicit AnimationClip(std::string clip_name) : name(std::move(clip_name)) {}

    std::string name;
    std::vector<Key<Vec3>> position;
    std::vector<Key<Vec3>> scale;
    std::vector<Key<float>> alpha;
    bool loop = false;

    // Seconds: the time of the last key over all tracks (0 for an empty clip).
    float length() const;

    // Chainable key builders: AnimationClip{"Pop"}.Scale(0, {0,0,0}).Scale(0.2f, {1,1,1}).
    AnimationClip& Position(float time, Vec3 value);
    AnimationClip& Scale(float time, Vec3 value);
    AnimationClip& Alpha(float time, float value);
};

class Animator : public ComponentOf<Animator> {
public:
    // Adds (or replaces) a clip, known by its name.
    void AddClip(AnimationClip clip);
    // Firing `trigger` plays the clip named `clip` from its start.
    void AddTrigger(const std::string& trigger, const std::string& clip);
    // A clip that plays when the animator starts, before any trigger (the resting pose).
    void SetDefaultClip(const std::string& clip) { default_clip_ = clip; }

    // Plays the trigger's clip from its start; the first pose is applied at once. An unknown
    // trigger is logged and changes nothing.
    void SetTrigger(const std::string& trigger);
    // Plays a clip by name from its start; false when there is no such clip.
    bool Play(const std::string& clip);

    // Length in seconds of the clip with that name, 0 when there is none.
    float ClipLength(const std::string& clip) const;
    const AnimationClip* FindClip(const std::string& clip) const;
    // The clip that plays or played last, nullptr before any.
    const AnimationClip* currentClip() const;
    // Seconds into the current clip (wrapped for looping clips).
    float currentTime() const { return time_; }
    // A clip is running: looping, or not yet at its end.
    bool isPlaying() const;
    // Current value of the alpha track (1 until a clip sets it).
    float alpha() const { return alpha_; }

    void Start() override;
    void Update() override;

private:
    void Apply();

    std::map<std::string, AnimationClip> clips_;
    std::map<std::string, std::string> triggers_;
    std::string default_clip_;
    std::string current_;
    float time_ = 0;
    float alpha_ = 1;
    double start_time_ = 0;  // game time at which the current clip started
};

}  // namespace engine

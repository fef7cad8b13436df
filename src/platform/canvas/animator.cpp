/*
 * Moves an object through keyframes against the game clock. A trigger maps to a clip name, Play
 * makes that clip current and notes the start time, and Update derives the clip time afresh from
 * the clock before Apply samples the tracks. Clips are referred to by name and looked up on use.
 */
#include "platform/canvas/animator.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/log.h"

namespace engine {
namespace {

template <class T>
float LastTime(const std::vector<AnimationClip::Key<T>>& keys) {
    return keys.empty() ? 0.0f : keys.back().time;
}

// Keeps the keys sorted, which LastTime and Sample rely on. A key with an equal time goes after
// the existing one, giving a jump: with A then B at 1.0, Sample returns A at 1.0 and blends from B
// just after.
template <class T>
void Insert(std::vector<AnimationClip::Key<T>>& keys, float time, T value) {
    auto at = std::upper_bound(keys.begin(), keys.end(), time,
                               [](float t, const AnimationClip::Key<T>& k) { return t < k.time; });
    keys.insert(at, {time, value});
}

Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// Needs at least one key; Apply checks that first. Between keys at 0.2 and 0.6, time 0.3 gives t =
// 0.25.
template <class T>
T Sample(const std::vector<AnimationClip::Key<T>>& keys, float time) {
    if (time <= keys.front().time) return keys.front().value;
    for (size_t i = 1; i < keys.size(); ++i) {
        if (time <= keys[i].time) {
            const float span = keys[i].time - keys[i - 1].time;
            const float t = span > 0 ? (time - keys[i - 1].time) / span : 1.0f;
            return Lerp(keys[i - 1].value, keys[i].value, t);
        }
    }
    return keys.back().value;
}

}  // namespace

float AnimationClip::length() const { return std::max({LastTime(position), LastTime(scale), LastTime(alpha)}); }

AnimationClip& AnimationClip::Position(float time, Vec3 value) {
    Insert(position, time, value);
    return *this;
}
AnimationClip& AnimationClip::Scale(float time, Vec3 value) {
    Insert(scale, time, value);
    return *this;
}
AnimationClip& AnimationClip::Alpha(float time, float value) {
    Insert(alpha, time, value);
    return *this;
}

// Replacing the clip that is playing keeps its start time, so the next Update samples the new keys
// at the time already reached.
void Animator::AddClip(AnimationClip clip) {
    std::string name = clip.name;
    clips_[name] = std::move(clip);
}

// The clip name is not checked here, so triggers may be added before their clips.
void Animator::AddTrigger(const std::string& trigger, const std::string& clip) { triggers_[trigger] = clip; }

void Animator::SetTrigger(const std::string& trigger) {
    auto it = triggers_.find(trigger);
    if (it == triggers_.end()) {
        Log::Line("Parameter '" + trigger + "' does not exist.");
        return;
    }
    Play(it->second);
}

// An unknown name returns before any state changes, so the current clip carries on. Playing the
// current clip again restarts it.
bool Animator::Play(const std::string& clip) {
    if (!clips_.count(clip)) return false;
    current_ = clip;
    time_ = 0;
    // Clip time is game time since the trigger, so it does not matter whether the trigger
    // came before or after this animator's own frame hook.
    start_time_ = Engine::HasCurrent() ? engine().clock().game_time : 0.0;
    Apply();
    return true;
}

float Animator::ClipLength(const std::string& clip) const {
    const AnimationClip* c = FindClip(clip);
    return c ? c->length() : 0.0f;
}

const AnimationClip* Animator::FindClip(const std::string& clip) const {
    auto it = clips_.find(clip);
    return it == clips_.end() ? nullptr : &it->second;
}

const AnimationClip* Animator::currentClip() const { return current_.empty() ? nullptr : FindClip(current_); }

bool Animator::isPlaying() const {
    const AnimationClip* c = currentClip();
    // Update caps the time of a non-looping clip at its length, so this turns false once the end
    // is reached.
    return c && (c->loop || time_ < c->length());
}

void Animator::Start() {
    // A clip played before Start is kept; the default does not override it.
    if (current_.empty() && !default_clip_.empty()) Play(default_clip_);
}

void Animator::Update() {
    const AnimationClip* c = currentClip();
    if (!c) return;
    const float length = c->length();
    // Subtracting in double before narrowing keeps the clip time precise when game time is large.
    time_ = static_cast<float>(std::max(0.0, engine().clock().game_time - start_time_));
    // With length 2 and 5.5 seconds elapsed, the time wraps to 1.5. A looping clip of length 0
    // takes the other branch, because fmod by zero gives NaN.
    if (c->loop && length > 0) {
        time_ = std::fmod(time_, length);
    } else {
        time_ = std::min(time_, length);
    }
    Apply();
}

void Animator::Apply() {
    const AnimationClip* c = currentClip();
    if (!c) return;
    if (!c->position.empty()) transform().SetLocalPosition(Sample(c->position, time_));
    if (!c->scale.empty()) transform().SetLocalScale(Sample(c->scale, time_));
    // Without alpha keys the value left by an earlier clip stays.
    if (!c->alpha.empty()) alpha_ = Sample(c->alpha, time_);
}

}  // namespace engine

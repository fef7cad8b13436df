/*
 * Playback is arithmetic on the game clock: a source stores a state and a start time, and its
 * position and end are worked out from them when asked, so nothing here advances per frame. Calls
 * that are reported change the source first and then tell the audio module, which reads the new
 * state while handling them. The listener volume is kept in the engine's state and reported the
 * same way.
 */
#include "platform/audio/audio.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/audio_system.h"
#include "platform/engine.h"

namespace engine {
namespace {
// The listener volume of one game (see AudioListener).
struct ListenerState {
    float volume = 1;
};
}  // namespace

AudioSource::AudioSource(const AudioSource& o)
    : ComponentOf<AudioSource>(o), clip_(o.clip_), volume_(o.volume_), loop_(o.loop_), priority_(o.priority_) {}

double AudioSource::Now() const { return engine().clock().game_time; }

double AudioSource::Offset(double now) const {
    switch (state_) {
        case State::Playing: return now - start_time_;
        case State::Paused: return paused_offset_;
        case State::Stopped: break;
    }
    return 0;
}

// Running out does not change state_, which stays Playing; callers must ask here. A source without
// a clip counts as ended.
bool AudioSource::Ended(double now) const {
    if (!clip_) return true;
    return !loop_ && Offset(now) >= clip_->length();
}

bool AudioSource::isPlaying() const {
    if (state_ != State::Playing || !isActiveAndEnabled()) return false;
    return !Ended(Now());
}

double AudioSource::time() const {
    if (state_ == State::Stopped || !clip_) return 0;
    const double offset = Offset(Now());
    const double length = clip_->length();
    if (offset <= 0 || length <= 0) return 0;
    // With a 2 second clip at offset 5, a loop reads 1 and a single play reads 2.
    return loop_ ? std::fmod(offset, length) : std::min(offset, length);
}

void AudioSource::SetVolume(float v) {
    // std::clamp would let NaN through, so it becomes silence first.
    volume_ = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    Report(AudioOp::Volume, volume_);
}

void AudioSource::SetLoop(bool on) {
    loop_ = on;
    Report(AudioOp::Loop, on ? 1.0f : 0.0f);
}

void AudioSource::SetPriority(int p) { priority_ = std::clamp(p, 0, 256); }

void AudioSource::Play() {
    state_ = clip_ ? State::Playing : State::Stopped;
    start_time_ = Now();
    Report(AudioOp::Play, volume_);
}

void AudioSource::PlayDelayed(float seconds) {
    const float delay = std::isnan(seconds) ? 0.0f : std::max(0.0f, seconds);
    state_ = clip_ ? State::Playing : State::Stopped;
    start_time_ = Now() + delay;
    Report(AudioOp::PlayDelayed, delay);
}

void AudioSource::Pause() {
    const double now = Now();
    if (state_ == State::Playing && !Ended(now)) {
        paused_offset_ = Offset(now);
        state_ = State::Paused;
    }
    Report(AudioOp::Pause, volume_);
}

// Moves the start so that the offset continues. PlayDelayed(3) at 10 starts at 13; Pause at 11
// keeps -2, and UnPause at 20 gives 22, so the remaining delay survives.
void AudioSource::UnPause() {
    if (state_ == State::Paused) {
        start_time_ = Now() - paused_offset_;
        state_ = State::Playing;
    }
    Report(AudioOp::UnPause, volume_);
}

void AudioSource::Stop() {
    state_ = State::Stopped;
    Report(AudioOp::Stop, volume_);
}

void AudioSource::Report(AudioOp op, float value) {
    Engine& e = engine();
    // Without an audio module only the device and trace miss the call.
    if (auto* system = e.GetModule<AudioSystem>()) system->OnSource(*this, op, value, e.clock().frame);
}

float AudioListener::volume() { return Engine::HasCurrent() ? Engine::Current().state<ListenerState>().volume : 1; }

void AudioListener::SetVolume(float v) {
    if (!Engine::HasCurrent()) return;
    Engine& e = Engine::Current();
    float& volume = e.state<ListenerState>().volume;
    volume = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    if (auto* system = e.GetModule<AudioSystem>()) system->OnListener(volume, e.clock().frame);
}

}  // namespace engine

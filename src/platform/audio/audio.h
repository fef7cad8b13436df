// Audio sources and the listener. A source keeps its own playback state, measured by its clip's
// length in seconds of game time, so it behaves the same with or without a sound device; the
// audio module (audio_system.h), when present, plays it on SDL_mixer and writes the trace.
//
// Decisions:
// - PlayDelayed takes seconds of game time, like every wait of the game: the delay stretches
//   while the game is paused by the time scale. isPlaying is already true during the delay.
// - Play restarts the clip from the beginning, cutting off what the source was playing.
// - Pause freezes the position (isPlaying reads false); UnPause continues from there.
// - Changing loop while a clip plays takes effect on the device at the next Play.
// - A source whose object is deactivated or destroyed, or that is disabled, stops.
// - Priority: 0 (most important) to 256, 128 by default; when the device runs out of voices, a
//   new sound takes the voice of the least important one playing, if that one is not more
//   important than itself.
#pragma once

#include <memory>

#include "platform/audio/audio_clip.h"
#include "platform/object.h"

namespace engine {

class AudioSystem;

// The calls the audio trace records.
enum class AudioOp { Play, PlayDelayed, Pause, UnPause, Stop, Loop, Volume, Listener };

class AudioSource : public ComponentOf<AudioSource> {
public:
    AudioSource() = default;
    // Copies the settings; a copy starts stopped.
    AudioSource(const AudioSource& o);

    const std::shared_ptr<const AudioClip>& clip() const { return clip_; }
    void SetClip(std::shared_ptr<const AudioClip> clip) { clip_ = std::move(clip); }
    // Linear, clamped to [0, 1]; the listener volume scales it on output.
    float volume() const { return volume_; }
    void SetVolume(float v);
    bool loop() const { return loop_; }
    void SetLoop(bool on);
    int priority() const { return priority_; }
    void SetPriority(int p);

    void Play();
    void PlayDelayed(float seconds);
    void Pause();
    void UnPause();
    void Stop();

    // True from Play (or PlayDelayed) until the clip has run out, unless paused or stopped;
    // always true for a looping clip that plays.
    bool isPlaying() const;
    bool isPaused() const { return state_ == State::Paused; }
    // Position in the clip in seconds (0 before a delayed start).
    double time() const;

private:
    friend class AudioSystem;
    enum class State { Stopped, Playing, Paused };

    double Now() const;
    // Offset into the clip at `now`; negative while a delayed start is pending.
    double Offset(double now) const;
    bool Ended(double now) const;
    void Report(AudioOp op, float value);
    // Stops without a trace line (the module does this when the source leaves the scene).
    void Halt() { state_ = State::Stopped; }

    std::shared_ptr<const AudioClip> clip_;
    float volume_ = 1;
    bool loop_ = false;
    int priority_ = 128;
    State state_ = State::Stopped;
    double start_time_ = 0;  // game time at which the clip's start is (or was) heard
    double paused_offset_ = 0;
};

// The listener volume (linear, 0 to 1) that scales every source: one per game (it survives scene
// loads, as in the original engine), in the current engine.
class AudioListener {
public:
    static float volume();
    static void SetVolume(float v);
};

}  // namespace engine

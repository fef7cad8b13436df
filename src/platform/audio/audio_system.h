// The audio module: plays sources on SDL_mixer when a device is wanted, keeps the bank of
// synthesized clips and writes the audio trace.
//
// Output::None never touches SDL (headless runs and tests): sources keep their state and the
// trace is written. Output::Device opens the sound device and falls back to SDL's dummy driver
// when there is none; Output::Dummy uses the dummy driver directly.
//
// Opening the device takes a while (over a tenth of a second when there is no sound card: SDL's
// ALSA driver takes that long to shut down before the fallback), so a program starts the first
// attempt on a worker thread with OpenDeviceInBackground while it opens its window, and gives the
// result to the module; the module waits for it, falls back to the dummy driver on its own thread
// if needed, and logs what the opening found in the same place and order as an opening in place.
//
// Trace: one JSON line per call on a source or the listener,
//   {"frame":N,"source":"SourceCoin","op":"play","clip":"coin","value":0.5}
// with op one of play, play_delayed, pause, unpause, stop, loop, volume, listener. value is the
// source's volume for play, pause, unpause and stop; the delay in seconds for play_delayed; 1 or
// 0 for loop; the new volume for volume and listener. Listener lines name the source
// "AudioListener" and no clip. frame is the engine's frame number.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/engine.h"

namespace engine {

class AudioSystem : public EngineModule {
public:
    enum class Output { None, Device, Dummy };
    explicit AudioSystem(Output output = Output::None);

    // A first attempt at the sound device running on a worker thread. Dropping it unused waits
    // for the attempt and closes what it opened.
    class PendingDevice;
    // Starts the attempt. Call it on the main thread after SDL's video system has started (its
    // shared state, D-Bus among it, is set up there) and while no thread changes SDL hints.
    static std::shared_ptr<PendingDevice> OpenDeviceInBackground();
    // Output::Device, with the device attempt `pending` began (nullptr: opened here, in place).
    explicit AudioSystem(std::shared_ptr<PendingDevice> pending);
    ~AudioSystem() override;
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Starts writing the trace to `path` (truncated). Logs and returns false when it cannot.
    bool OpenTrace(const std::string& path);
    void CloseTrace();

    // The synthesized clip of a standard name (ClipSynth::Names), made once per module; nullptr
    // for an unknown name.
    std::shared_ptr<const AudioClip> Clip(const std::string& name);

    // True when SDL_mixer plays (a real device or the dummy driver).
    bool deviceOpen() const;
    // The SDL_mixer channel a source plays on, or -1 (tests of the device path).
    int channelOf(const AudioSource& source) const;

    void Poll(Engine& engine) override;
    void BeforeDestroy(Engine& engine, GameObject& object) override;

private:
    friend class AudioSource;
    friend class AudioListener;
    void OnSource(AudioSource& source, AudioOp op, float value, long long frame);
    void OnListener(float volume, long long frame);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine

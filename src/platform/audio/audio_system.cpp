// SDL_mixer behind the audio module. Sources keep their own state (audio.cpp); this file mirrors
// it onto mixer channels: one channel per playing source, delayed starts begun by Poll when
// their game time comes, and voices of sources that left the scene halted.
//
// Sections: trace; device; clips as chunks; source calls; the frame hook.
#include "platform/audio/audio_system.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace engine {
namespace {

constexpr int kChannels = 16;
constexpr int kDeviceRate = 44100;

const char* OpName(AudioOp op) {
    switch (op) {
        case AudioOp::Play: return "play";
        case AudioOp::PlayDelayed: return "play_delayed";
        case AudioOp::Pause: return "pause";
        case AudioOp::UnPause: return "unpause";
        case AudioOp::Stop: return "stop";
        case AudioOp::Loop: return "loop";
        case AudioOp::Volume: return "volume";
        case AudioOp::Listener: return "listener";
    }
    return "?";
}

// The float as a reader expects it (0.1, not 0.100000001490116).
double Tidy(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", double(v));
    return std::strtod(buf, nullptr);
}

// A mono 16-bit WAV file in memory, so SDL_mixer converts the clip to the device's format.
std::vector<uint8_t> WavOf(const AudioClip& clip) {
    const auto& pcm = clip.samples();
    const uint32_t data_bytes = uint32_t(pcm.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    auto put = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    auto u32 = [&](uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        put(b, 4);
    };
    auto u16 = [&](uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        put(b, 2);
    };
    const uint32_t rate = uint32_t(clip.sampleRate());
    put("RIFF", 4);
    u32(36 + data_bytes);
    put("WAVE", 4);
    put("fmt ", 4);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    put("data", 4);
    u32(data_bytes);
    for (int16_t s : pcm) u16(uint16_t(s));
    return out;
}

struct MixChunkDeleter {
    void operator()(Mix_Chunk* c) const { Mix_FreeChunk(c); }
};
using ChunkPtr = std::unique_ptr<Mix_Chunk, MixChunkDeleter>;

}  // namespace

struct AudioSystem::Impl {
    Output output = Output::None;
    bool sdl_audio = false;  // SDL's audio subsystem is ours to quit
    bool mixer = false;      // SDL_mixer is open
    std::ofstream trace;
    std::map<std::string, std::shared_ptr<const AudioClip>> bank;

    struct Chunk {
        std::shared_ptr<const AudioClip> clip;  // keeps the key alive while the chunk may play
        ChunkPtr chunk;
    };
    std::unordered_map<const AudioClip*, Chunk> chunks;

    // A source the module has heard from. The pointer is a key only; `source` says if it lives.
    struct Voice {
        std::weak_ptr<AudioSource> source;
        int channel = -1;
        bool pending = false;  // a delayed start the device has not begun yet
    };
    std::unordered_map<const AudioSource*, Voice> voices;
    std::vector<const AudioSource*> channel_owner = std::vector<const AudioSource*>(kChannels, nullptr);

    bool OpenMixer(bool dummy);
    void CloseMixer();
    void OpenDevice(std::shared_ptr<PendingDevice> pending);
    Mix_Chunk* ChunkOf(const std::shared_ptr<const AudioClip>& clip);
    void Start(AudioSource& source, Voice& voice);
    void Halt(const AudioSource* key, Voice& voice);
    int ChannelVolume(const AudioSource& source) const;
    void Write(long long frame, const std::string& source, AudioOp op, const std::string& clip, float value);
};

// ---------------------------------------------------------------------------------------------
// Trace

void AudioSystem::Impl::Write(long long frame, const std::string& source, AudioOp op, const std::string& clip,
                              float value) {
    if (!trace.is_open()) return;
    nlohmann::ordered_json line;
    line["frame"] = frame;
    line["source"] = source;
    line["op"] = OpName(op);
    line["clip"] = clip;
    line["value"] = Tidy(value);
    // Flushed per line: a run that is killed still leaves a readable trace.
    trace << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
}

bool AudioSystem::OpenTrace(const std::string& path) {
    impl_->trace.close();
    impl_->trace.clear();
    impl_->trace.open(path, std::ios::out | std::ios::trunc);
    if (!impl_->trace.is_open()) {
        Log::Line("Audio trace file could not be opened: " + path);
        return false;
    }
    return true;
}

void AudioSystem::CloseTrace() { impl_->trace.close(); }

// ---------------------------------------------------------------------------------------------
// Device

namespace {

// One attempt at a device: SDL's audio system, then SDL_mixer on it. On failure nothing stays
// open and SDL's error text says why. Touches no SDL hint, so it may run beside the main thread.
bool TryMixer(bool& sdl_audio, bool& mixer) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    sdl_audio = true;
    if (Mix_OpenAudio(kDeviceRate, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_audio = false;
        return false;
    }
    mixer = true;
    Mix_AllocateChannels(kChannels);
    return true;
}

}  // namespace

// The first attempt at the real device, on its own thread. The thread only writes these fields;
// the module reads them after joining it.
class AudioSystem::PendingDevice {
public:
    PendingDevice()
        : thread_([this] {
              if (!TryMixer(sdl_audio_, mixer_)) error_ = SDL_GetError();  // SDL keeps error texts per thread
          }) {}
    ~PendingDevice() {
        Wait();
        if (mixer_) Mix_CloseAudio();
        if (sdl_audio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    PendingDevice(const PendingDevice&) = delete;
    PendingDevice& operator=(const PendingDevice&) = delete;

    // Waits for the attempt; true when it opened the device, which the caller then owns. Else
    // `error` is SDL's reason.
    bool TakeInto(bool& sdl_audio, bool& mixer, std::string& error) {
        Wait();
        sdl_audio = std::exchange(sdl_audio_, false);
        mixer = std::exchange(mixer_, false);
        error = error_;
        return mixer;
    }

private:
    void Wait() {
        if (thread_.joinable()) thread_.join();
    }
    bool sdl_audio_ = false, mixer_ = false;
    std::string error_;
    std::thread thread_;  // last: starts once the fields above exist
};

std::shared_ptr<AudioSystem::PendingDevice> AudioSystem::OpenDeviceInBackground() {
    return std::make_shared<PendingDevice>();
}

bool AudioSystem::Impl::OpenMixer(bool dummy) {
    if (dummy) SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    return TryMixer(sdl_audio, mixer);
}

// Output::Device: the real device (tried here or by `pending`), else the dummy driver.
void AudioSystem::Impl::OpenDevice(std::shared_ptr<PendingDevice> pending) {
    std::string error;
    if (pending ? pending->TakeInto(sdl_audio, mixer, error) : OpenMixer(false)) return;
    if (!pending) error = SDL_GetError();
    Log::Line("No sound device (" + error + "), using the dummy audio driver");
    if (!OpenMixer(true)) Log::Line(std::string("Audio is off: ") + SDL_GetError());
}

void AudioSystem::Impl::CloseMixer() {
    if (mixer) {
        Mix_HaltChannel(-1);
        chunks.clear();
        Mix_CloseAudio();
        mixer = false;
    }
    if (sdl_audio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_audio = false;
    }
}

AudioSystem::AudioSystem(Output output) : impl_(std::make_unique<Impl>()) {
    impl_->output = output;
    if (output == Output::Device) {
        impl_->OpenDevice(nullptr);
    } else if (output == Output::Dummy && !impl_->OpenMixer(true)) {
        Log::Line(std::string("Audio is off: ") + SDL_GetError());
    }
}

AudioSystem::AudioSystem(std::shared_ptr<PendingDevice> pending) : impl_(std::make_unique<Impl>()) {
    impl_->output = Output::Device;
    impl_->OpenDevice(std::move(pending));
}

AudioSystem::~AudioSystem() { impl_->CloseMixer(); }

bool AudioSystem::deviceOpen() const { return impl_->mixer; }

int AudioSystem::channelOf(const AudioSource& source) const {
    auto it = impl_->voices.find(&source);
    return it == impl_->voices.end() ? -1 : it->second.channel;
}

// ---------------------------------------------------------------------------------------------
// Clips as chunks

std::shared_ptr<const AudioClip> AudioSystem::Clip(const std::string& name) {
    auto it = impl_->bank.find(name);
    if (it != impl_->bank.end()) return it->second;
    auto clip = ClipSynth::Make(name);
    if (clip) impl_->bank.emplace(name, clip);
    return clip;
}

Mix_Chunk* AudioSystem::Impl::ChunkOf(const std::shared_ptr<const AudioClip>& clip) {
    auto it = chunks.find(clip.get());
    if (it != chunks.end()) return it->second.chunk.get();
    const std::vector<uint8_t> wav = WavOf(*clip);
    ChunkPtr chunk(Mix_LoadWAV_RW(SDL_RWFromConstMem(wav.data(), int(wav.size())), 1));
    if (!chunk) {
        Log::Line("Audio clip " + clip->name() + " could not be loaded: " + Mix_GetError());
        return nullptr;
    }
    Mix_Chunk* raw = chunk.get();
    chunks.emplace(clip.get(), Chunk{clip, std::move(chunk)});
    return raw;
}

// ---------------------------------------------------------------------------------------------
// Source calls

int AudioSystem::Impl::ChannelVolume(const AudioSource& source) const {
    return int(std::lround(source.volume() * AudioListener::volume() * MIX_MAX_VOLUME));
}

void AudioSystem::Impl::Halt(const AudioSource* key, Voice& voice) {
    voice.pending = false;
    if (voice.channel < 0) return;
    if (mixer && channel_owner[size_t(voice.channel)] == key) {
        Mix_HaltChannel(voice.channel);
        channel_owner[size_t(voice.channel)] = nullptr;
    }
    voice.channel = -1;
}

void AudioSystem::Impl::Start(AudioSource& source, Voice& voice) {
    Halt(&source, voice);
    if (!mixer || !source.clip()) return;
    Mix_Chunk* chunk = ChunkOf(source.clip());
    if (!chunk) return;
    const int loops = source.loop() ? -1 : 0;
    int channel = Mix_PlayChannel(-1, chunk, loops);
    if (channel < 0) {
        // Every voice is busy: take the least important one, unless all matter more.
        int victim = -1, worst = source.priority() - 1;
        for (int c = 0; c < kChannels; ++c) {
            auto it = voices.find(channel_owner[size_t(c)]);
            if (it == voices.end()) continue;
            auto owner = it->second.source.lock();
            const int p = owner ? owner->priority() : 257;
            if (p > worst) {
                worst = p;
                victim = c;
            }
        }
        if (victim < 0) return;
        if (auto it = voices.find(channel_owner[size_t(victim)]); it != voices.end()) it->second.channel = -1;
        Mix_HaltChannel(victim);
        channel = Mix_PlayChannel(victim, chunk, loops);
        if (channel < 0) return;
    }
    if (channel >= kChannels) {
        Mix_HaltChannel(channel);
        return;
    }
    // A channel whose sound ended may still be listed under its last source.
    if (const AudioSource* old = channel_owner[size_t(channel)]; old && old != &source) {
        if (auto it = voices.find(old); it != voices.end() && it->second.channel == channel) it->second.channel = -1;
    }
    channel_owner[size_t(channel)] = &source;
    voice.channel = channel;
    Mix_Volume(channel, ChannelVolume(source));
}

void AudioSystem::OnSource(AudioSource& source, AudioOp op, float value, long long frame) {
    const std::string& clip = source.clip() ? source.clip()->name() : std::string();
    impl_->Write(frame, source.gameObject().name(), op, clip, value);

    auto& voice = impl_->voices[&source];
    if (voice.source.expired() || voice.source.lock().get() != &source) {
        voice = Impl::Voice{};
        voice.source = source.self<AudioSource>().weak();
    }
    const bool owns = voice.channel >= 0 && impl_->mixer && impl_->channel_owner[size_t(voice.channel)] == &source;
    switch (op) {
        case AudioOp::Play: impl_->Start(source, voice); break;
        case AudioOp::PlayDelayed:
            impl_->Halt(&source, voice);
            voice.pending = source.state_ == AudioSource::State::Playing;
            break;
        case AudioOp::Pause:
            if (owns) Mix_Pause(voice.channel);
            break;
        case AudioOp::UnPause:
            if (owns) Mix_Resume(voice.channel);
            break;
        case AudioOp::Stop: impl_->Halt(&source, voice); break;
        case AudioOp::Volume:
            if (owns) Mix_Volume(voice.channel, impl_->ChannelVolume(source));
            break;
        case AudioOp::Loop:
        case AudioOp::Listener: break;
    }
}

void AudioSystem::OnListener(float volume, long long frame) {
    impl_->Write(frame, "AudioListener", AudioOp::Listener, "", volume);
    if (!impl_->mixer) return;
    for (auto& [ptr, voice] : impl_->voices) {
        if (voice.channel < 0 || impl_->channel_owner[size_t(voice.channel)] != ptr) continue;
        if (auto source = voice.source.lock()) Mix_Volume(voice.channel, impl_->ChannelVolume(*source));
    }
}

// ---------------------------------------------------------------------------------------------
// The frame hook

void AudioSystem::Poll(Engine& engine) {
    const double now = engine.clock().game_time;
    for (auto it = impl_->voices.begin(); it != impl_->voices.end();) {
        Impl::Voice& voice = it->second;
        auto source = voice.source.lock();
        if (!source || source->gameObject().destroyed()) {
            impl_->Halt(it->first, voice);
            it = impl_->voices.erase(it);
            continue;
        }
        if (!source->isActiveAndEnabled()) {
            // Leaving the scene stops a source; it does not resume when it comes back.
            impl_->Halt(it->first, voice);
            source->Halt();
        } else if (voice.pending && source->state_ == AudioSource::State::Playing && now >= source->start_time_) {
            voice.pending = false;
            impl_->Start(*source, voice);
        } else if (voice.channel >= 0 && impl_->mixer && !Mix_Playing(voice.channel)) {
            if (impl_->channel_owner[size_t(voice.channel)] == source.get())
                impl_->channel_owner[size_t(voice.channel)] = nullptr;
            voice.channel = -1;
        }
        ++it;
    }
}

void AudioSystem::BeforeDestroy(Engine&, GameObject& object) {
    for (auto& c : object.components()) {
        auto* source = dynamic_cast<AudioSource*>(c.get());
        if (!source) continue;
        auto it = impl_->voices.find(source);
        if (it == impl_->voices.end()) continue;
        impl_->Halt(source, it->second);
        impl_->voices.erase(it);
    }
}

}  // namespace engine

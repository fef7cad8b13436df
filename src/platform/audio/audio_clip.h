// A sound held in memory: mono 16-bit PCM made by the clip synthesizer (the game ships no audio
// files). Clips are shared, immutable once made, and named for the audio trace.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioClip {
public:
    static constexpr int kSampleRate = 22050;

    AudioClip(std::string name, std::vector<int16_t> samples, int sample_rate = kSampleRate)
        : name_(std::move(name)), samples_(std::move(samples)), sample_rate_(sample_rate > 0 ? sample_rate : kSampleRate) {}

    const std::string& name() const { return name_; }
    const std::vector<int16_t>& samples() const { return samples_; }
    int sampleRate() const { return sample_rate_; }
    // Length in seconds.
    double length() const { return double(samples_.size()) / sample_rate_; }

private:
    std::string name_;
    std::vector<int16_t> samples_;
    int sample_rate_;
};

// Makes the game's sounds from a few oscillators and seeded noise, the same every run.
class ClipSynth {
public:
    // A short dry tick for buttons.
    static std::shared_ptr<const AudioClip> Click(std::string name = "click");
    // A bell-like tone with overtones that rings out; `pitch` in hertz.
    static std::shared_ptr<const AudioClip> Chime(std::string name = "chime", float pitch = 880);
    // Filtered noise that swells and fades, for carving turns.
    static std::shared_ptr<const AudioClip> Whoosh(std::string name = "whoosh");
    // Low rolling noise whose end joins its start, for looping.
    static std::shared_ptr<const AudioClip> Rumble(std::string name = "rumble");
    // A short low knock.
    static std::shared_ptr<const AudioClip> Thud(std::string name = "thud");
    // A wavering voice-like tone gliding downwards as it fades: a falling scream.
    static std::shared_ptr<const AudioClip> Scream(std::string name = "scream");

    // The clip of a standard name (see Names), or nullptr for an unknown one.
    static std::shared_ptr<const AudioClip> Make(const std::string& name);
    // "click", "chime", "coin", "whoosh", "rumble", "thud", "scream".
    static const std::vector<std::string>& Names();
};

}  // namespace engine

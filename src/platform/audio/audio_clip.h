// A sound held in memory: mono 16-bit PCM made by the clip synthesizer (the game ships no audio
// files). Clips are shared, immutable once made, and named for the audio trace. A clip may be
// made lazily: its length is known at once, its samples are synthesized when first read (only
// a sound device reads them, so runs without one never pay for the synthesis).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class AudioClip {
public:
    static constexpr int kSampleRate = 22050;

    AudioClip(std::string name, std::vector<int16_t> samples, int sample_rate = kSampleRate)
        : name_(std::move(name)),
          samples_(std::move(samples)),
          sample_rate_(sample_rate > 0 ? sample_rate : kSampleRate) {}

    // Samples made by `make` on first read; `count` is how many it makes (what it returns is
    // cut or padded to that, so the length never changes).
    AudioClip(std::string name, size_t count, std::function<std::vector<int16_t>()> make, int sample_rate = kSampleRate)
        : name_(std::move(name)),
          count_(count),
          make_(std::move(make)),
          sample_rate_(sample_rate > 0 ? sample_rate : kSampleRate) {}

    const std::string& name() const { return name_; }
    const std::vector<int16_t>& samples() const {
        if (make_) {
            samples_ = make_();
            samples_.resize(count_);
            make_ = nullptr;
        }
        return samples_;
    }
    int sampleRate() const { return sample_rate_; }
    // Length in seconds.
    double length() const { return double(make_ ? count_ : samples_.size()) / sample_rate_; }

private:
    std::string name_;
    size_t count_ = 0;
    mutable std::function<std::vector<int16_t>()> make_;
    mutable std::vector<int16_t> samples_;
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
    // Three rising bell notes, a major arpeggio: a small cheer for a new best.
    static std::shared_ptr<const AudioClip> Triumph(std::string name = "triumph");

    // The clip of a standard name (see Names), or nullptr for an unknown one; its samples are
    // synthesized when first read.
    static std::shared_ptr<const AudioClip> Make(const std::string& name);
    // "click", "chime", "coin", "whoosh", "rumble", "thud", "scream", "triumph".
    static const std::vector<std::string>& Names();
};

}  // namespace engine

/*
 * Computes short sound effects from sine waves and seeded noise, with no recorded samples
 * involved. Each maker fills a float buffer at the clip sample rate without caring about loudness,
 * then passes it to Finish, which normalises it and converts it to 16-bit. Make looks a name up in
 * a fixed table and returns a clip that carries a sample count and a callback running the matching
 * maker. The count is stated before anything is rendered, so the table's durations have to agree
 * with the makers' buffer lengths.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/audio/audio_clip.h"

namespace engine {
namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kRate = float(AudioClip::kSampleRate);

// Seeded white noise in [-1, 1]; a fixed seed per clip keeps every run identical.
class Noise {
public:
    // A zero state would stay zero through all the shifts and xors, so seed 0 is replaced by 1.
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
    float Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Dividing by 2^31 maps the 32-bit state to 0..2, and subtracting 1 centres it. From state
        // 1 the first step gives 270369, which comes out at about -0.9999.
        return float(state_) / 2147483648.0f - 1.0f;
    }

private:
    uint32_t state_;
};

// Scales the signal to a common peak and converts it to 16-bit samples.
std::shared_ptr<const AudioClip> Finish(std::string name, const std::vector<float>& signal) {
    float peak = 0;
    for (float s : signal) peak = std::max(peak, std::fabs(s));
    // An empty or silent signal has peak 0 and gets gain 0 instead of a division by zero. With a
    // peak of 2 the gain is 0.4, so a sample of -1 becomes -13107.
    const float gain = peak > 0 ? 0.8f / peak : 0;
    std::vector<int16_t> pcm(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        pcm[i] = int16_t(std::lround(std::clamp(signal[i] * gain, -1.0f, 1.0f) * 32767.0f));
    return std::make_shared<const AudioClip>(std::move(name), std::move(pcm));
}

// Truncates to whole samples. Makers and the table in Make both go through it, so equal durations
// give equal counts.
size_t Samples(float seconds) { return size_t(seconds * kRate); }

}  // namespace

std::shared_ptr<const AudioClip> ClipSynth::Click(std::string name) {
    std::vector<float> s(Samples(0.03f));
    Noise noise(11);
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        // The envelope falls by a factor of e every 4 ms, so at the end of the 30 ms buffer it is
        // down to about 0.0006 and the cut is not heard.
        const float env = std::exp(-t / 0.004f);
        s[i] = env * (0.7f * std::sin(2 * kPi * 2200 * t) + 0.3f * noise.Next());
    }
    return Finish(std::move(name), s);
}

// The pitch is in hertz. The highest partial lies at 8.93 times it, about 7858 Hz for a pitch of
// 880, and has to stay below half the sample rate or it would alias.
std::shared_ptr<const AudioClip> ClipSynth::Chime(std::string name, float pitch) {
    // Inharmonic partials give the bell colour; higher ones die away faster.
    struct Partial {
        float ratio, level, decay;
    };
    const Partial partials[] = {
        {1.0f, 1.0f, 0.35f}, {2.76f, 0.45f, 0.18f}, {5.40f, 0.25f, 0.09f}, {8.93f, 0.1f, 0.05f}};
    std::vector<float> s(Samples(0.7f));
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float attack = std::min(1.0f, t / 0.002f);
        float v = 0;
        for (const auto& p : partials) v += p.level * std::exp(-t / p.decay) * std::sin(2 * kPi * pitch * p.ratio * t);
        s[i] = attack * v;
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Whoosh(std::string name) {
    const float length = 0.35f;
    std::vector<float> s(Samples(length));
    Noise noise(23);
    float low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float phase = t / length;
        // One-pole low-pass whose cut-off sweeps up and back down with the swell.
        const float cutoff = 300 + 2500 * std::sin(kPi * phase);
        // Turns the cut-off into a smoothing factor between 0 and 1: the higher the cut-off, the
        // faster low follows the noise. The cut-off runs from 300 Hz at the ends to 2800 Hz in the
        // middle.
        const float a = 1 - std::exp(-2 * kPi * cutoff / kRate);
        low += a * (noise.Next() - low);
        const float env = std::pow(std::sin(kPi * phase), 2.0f);
        s[i] = env * low;
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Rumble(std::string name) {
    const size_t loop = Samples(3.0f);
    const size_t fade = Samples(0.25f);
    // The extra fade samples continue the sound past the loop point and supply the material for
    // the cross-fade below.
    std::vector<float> raw(loop + fade);
    Noise noise(37);
    float brown = 0, low = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const float t = float(i) / kRate;
        // The factor 0.995 leaks away old noise, so the running sum cannot exceed 0.05 / 0.005 =
        // 10 in size.
        brown = 0.995f * brown + 0.05f * noise.Next();
        low += 0.02f * (brown - low);
        const float swell = 0.75f + 0.25f * std::sin(2 * kPi * 0.7f * t);
        raw[i] = swell * (low + 0.15f * std::sin(2 * kPi * 42 * t));
    }
    // Cross-fade the tail into the head so that the last sample runs on into the first.
    std::vector<float> s(raw.begin(), raw.begin() + long(loop));
    for (size_t i = 0; i < fade; ++i) {
        const float w = float(i) / float(fade);
        // At i = 0 the weight is 0, so s[0] is raw[loop], the sample that follows the final
        // raw[loop - 1]. The weights add up to 1, and by the end of the fade the signal is back on
        // raw[i].
        s[i] = raw[i] * w + raw[loop + i] * (1 - w);
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Thud(std::string name) {
    std::vector<float> s(Samples(0.3f));
    Noise noise(41);
    float phase = 0, low = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float freq = 50 + 90 * std::exp(-t / 0.04f);
        // The pitch drops from 140 Hz towards 50 Hz, so the phase is summed step by step;
        // multiplying the current frequency by t would bend the pitch wrongly.
        phase += 2 * kPi * freq / kRate;
        low += 0.1f * (noise.Next() - low);
        s[i] = std::exp(-t / 0.08f) * std::sin(phase) + std::exp(-t / 0.015f) * 0.6f * low;
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Scream(std::string name) {
    const float length = 1.6f;
    std::vector<float> s(Samples(length));
    Noise noise(53);
    float phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const float t = float(i) / kRate;
        const float u = t / length;
        const float vibrato = 1 + 0.03f * std::sin(2 * kPi * 6 * t);
        const float freq = (900 - 600 * u) * vibrato;
        phase += 2 * kPi * freq / kRate;
        float v = 0;
        // Multiples of one shared phase keep the five harmonics in tune through glide and vibrato.
        for (int h = 1; h <= 5; ++h) v += std::sin(phase * float(h)) / float(h);
        const float env = std::min(1.0f, t / 0.05f) * (1 - u) * (1 - u);
        s[i] = env * (v + 0.05f * noise.Next());
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Triumph(std::string name) {
    std::vector<float> s(Samples(0.9f));
    // C6, E6, G6, each struck 0.12 s after the one before and left to ring.
    const float notes[] = {1046.5f, 1318.5f, 1568.0f};
    for (int n = 0; n < 3; ++n) {
        const size_t start = Samples(0.12f * float(n));
        for (size_t i = start; i < s.size(); ++i) {
            const float t = float(i - start) / kRate;
            const float attack = std::min(1.0f, t / 0.004f);
            const float env = attack * std::exp(-t / 0.28f);
            // Added to the zero-filled buffer because the notes overlap. The sum may pass 1, which
            // Finish scales back.
            s[i] += env * (std::sin(2 * kPi * notes[n] * t) + 0.3f * std::sin(2 * kPi * 2 * notes[n] * t));
        }
    }
    return Finish(std::move(name), s);
}

std::shared_ptr<const AudioClip> ClipSynth::Make(const std::string& name) {
    // Lengths as the makers below have them.
    using Maker = std::shared_ptr<const AudioClip> (*)(const std::string&);
    struct Standard {
        const char* name;
        // Must equal the duration used in the maker, as it sets the sample count announced for the
        // clip.
        float seconds;
        Maker make;
    };
    static const Standard kStandard[] = {
        {"click", 0.03f, [](const std::string& n) { return Click(n); }},
        {"chime", 0.7f, [](const std::string& n) { return Chime(n, 880); }},
        {"coin", 0.7f, [](const std::string& n) { return Chime(n, 1318.5f); }},
        {"whoosh", 0.35f, [](const std::string& n) { return Whoosh(n); }},
        {"rumble", 3.0f, [](const std::string& n) { return Rumble(n); }},
        {"thud", 0.3f, [](const std::string& n) { return Thud(n); }},
        {"scream", 1.6f, [](const std::string& n) { return Scream(n); }},
        {"triumph", 0.9f, [](const std::string& n) { return Triumph(n); }},
    };
    for (const Standard& s : kStandard) {
        if (name != s.name) continue;
        const Maker make = s.make;
        // The callback holds copies of the maker and the name, so it does not depend on the
        // caller's string still existing when it runs.
        return std::make_shared<const AudioClip>(name, Samples(s.seconds),
                                                 [make, name] { return make(name)->samples(); });
    }
    return nullptr;
}

// Repeats the names in Make's table; a new sound has to be entered in both.
const std::vector<std::string>& ClipSynth::Names() {
    static const std::vector<std::string> names = {"click", "chime", "coin", "whoosh", "rumble", "thud", "scream", "triumph"};
    return names;
}

}  // namespace engine

// The game's sound: one instance for the launch (kept across scene loads) that owns six sources
// and eight clips (the seven of the run and the new best's cheer, on a source of its own so that
// it cuts off none of the others), plays a clip on a source when sound is on, and keeps the on/off setting in
// the preference store. Sound off mutes twice over: the listener volume is 0 and Play refuses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/object.h"

namespace engine {
class AudioClip;
class AudioSource;
}  // namespace engine

namespace driftace {

class SoundHelper : public engine::ComponentOf<SoundHelper> {
public:
    static inline const std::string PrefSoundEnabledKey{"SoundEnabled"};
    static int32_t& sSoundEnabled();  // one per game (GameState)
    static engine::Ref<SoundHelper>& Instance();  // one per game (GameState)

    engine::Ref<engine::AudioSource> sourcePanel;
    engine::Ref<engine::AudioSource> sourceCoin;
    engine::Ref<engine::AudioSource> sourcePlayer1;
    engine::Ref<engine::AudioSource> sourcePlayer2;
    engine::Ref<engine::AudioSource> sourceAvalanche;
    engine::Ref<engine::AudioSource> sourceCheer;
    std::shared_ptr<const engine::AudioClip> clipMenuItem;
    std::shared_ptr<const engine::AudioClip> clipGo;
    std::shared_ptr<const engine::AudioClip> clipCoin;
    std::shared_ptr<const engine::AudioClip> clipCarve;
    std::shared_ptr<const engine::AudioClip> clipAvalanche;
    std::shared_ptr<const engine::AudioClip> clipFallOff;
    std::shared_ptr<const engine::AudioClip> clipHitTerrain;
    std::shared_ptr<const engine::AudioClip> clipNewBest;

    void Created() override;
    // Finds its sources before the player stops the avalanche source.
    int ExecutionOrder() const override { return -90; }
    void Start() override;

    static void SoundStateLoad();
    static bool SoundStateGet();
    // Inverts the stored setting (not the in-memory flag), stores and saves it; returns it.
    static int32_t SoundStateToggle();
    static void PlaySoundMenuItem();
    static void Play(engine::AudioSource* pAudioSource, const std::shared_ptr<const engine::AudioClip>& pAudioClip,
                     float pVolume);
    static void Play(engine::AudioSource* pAudioSource, const std::shared_ptr<const engine::AudioClip>& pAudioClip,
                     float pVolume, float pDelay);

    // The live instance's source or clip, or nullptr when there is no sound component.
    static engine::AudioSource* Source(engine::Ref<engine::AudioSource> SoundHelper::*field);
    static std::shared_ptr<const engine::AudioClip> Clip(std::shared_ptr<const engine::AudioClip> SoundHelper::*field);

    // Class-wide state back to launch values (tests).
    static void ResetClassState();
};

}  // namespace driftace

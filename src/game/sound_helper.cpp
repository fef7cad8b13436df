/*
 * Keeps one sound component alive across scene loads and lets static calls reach its sources and
 * clips. Start looks the sources up by child name; callers fetch a source and a clip through
 * Source and Clip and hand both to Play. The on/off flag, shared through GameState, is loaded from
 * the preference store and drives both the listener volume and the refusal in Play.
 */
#include "game/sound_helper.h"

#include "game/game_state.h"
#include "platform/audio/audio.h"
#include "platform/engine.h"
#include "platform/prefs.h"

namespace driftace {

int32_t& SoundHelper::sSoundEnabled() { return GameState::Current().sound.sSoundEnabled; }
engine::Ref<SoundHelper>& SoundHelper::Instance() { return GameState::Current().sound.Instance; }

void SoundHelper::Created() {
    // The first component claims its game object for the launch; a later one, as when a reloaded
    // scene builds its own, destroys its object so that Instance keeps pointing at the first.
    if (!Instance()) {
        engine().scene().KeepAcrossLoads(gameObject());
        Instance() = self<SoundHelper>();
    } else if (Instance().get() != this) {
        engine().scene().Destroy(gameObject());
    }
}

void SoundHelper::Start() {
    // A missing child gives an empty handle, which reaches Play as a null source and is ignored
    // there.
    auto find = [&](const char* name) -> engine::Ref<engine::AudioSource> {
        if (auto* child = transform().Find(name)) return child->gameObject().GetComponentRef<engine::AudioSource>();
        return {};
    };
    sourcePanel = find("SourcePanel");
    sourceCoin = find("SourceCoin");
    sourcePlayer1 = find("SourcePlayer1");
    sourcePlayer2 = find("SourcePlayer2");
    sourceAvalanche = find("SourceAvalanche");
    sourceCheer = find("SourceCheer");
    // The panel carries the start, fall and crash sounds: it wins when voices run short.
    if (sourcePanel) sourcePanel->SetPriority(10);
}

void SoundHelper::SoundStateLoad() {
    sSoundEnabled() = engine::PlayerPrefs::GetInt(PrefSoundEnabledKey, 1);
    engine::AudioListener::SetVolume(sSoundEnabled() != 0 ? 1.0f : 0.0f);
}

bool SoundHelper::SoundStateGet() { return sSoundEnabled() == 1; }

int32_t SoundHelper::SoundStateToggle() {
    // A stored 1 gives 0 and a stored 0 gives 1; with nothing stored, the default of 1 makes the
    // first toggle switch sound off.
    sSoundEnabled() = 1 - engine::PlayerPrefs::GetInt(PrefSoundEnabledKey, 1);
    engine::PlayerPrefs::SetInt(PrefSoundEnabledKey, sSoundEnabled());
    engine::PlayerPrefs::Save();
    engine::AudioListener::SetVolume(sSoundEnabled() != 0 ? 1.0f : 0.0f);
    return sSoundEnabled();
}

void SoundHelper::PlaySoundMenuItem() {
    Play(Source(&SoundHelper::sourcePanel), Clip(&SoundHelper::clipMenuItem), 0.2f);
}

void SoundHelper::Play(engine::AudioSource* pAudioSource, const std::shared_ptr<const engine::AudioClip>& pAudioClip,
                       float pVolume) {
    if (sSoundEnabled() != 1 || !pAudioSource) return;
    pAudioSource->SetClip(pAudioClip);
    pAudioSource->SetVolume(pVolume);
    pAudioSource->Play();
}

void SoundHelper::Play(engine::AudioSource* pAudioSource, const std::shared_ptr<const engine::AudioClip>& pAudioClip,
                       float pVolume, float pDelay) {
    if (sSoundEnabled() != 1 || !pAudioSource) return;
    pAudioSource->SetClip(pAudioClip);
    pAudioSource->SetVolume(pVolume);
    pAudioSource->PlayDelayed(pDelay);
}

// The member pointer lets a caller name a field without first checking that an instance exists.
engine::AudioSource* SoundHelper::Source(engine::Ref<engine::AudioSource> SoundHelper::*field) {
    auto* s = Instance().get();
    return s ? (s->*field).get() : nullptr;
}

std::shared_ptr<const engine::AudioClip> SoundHelper::Clip(
    std::shared_ptr<const engine::AudioClip> SoundHelper::*field) {
    auto* s = Instance().get();
    return s ? s->*field : nullptr;
}

void SoundHelper::ResetClassState() { GameState::Current().sound = {}; }

}  // namespace driftace

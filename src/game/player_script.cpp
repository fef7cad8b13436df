/*
 * Runs the rider from the first tap to death. Each update that is not held probes the ground,
 * turns a tap into a point and a change of direction, and moves the rider; trigger contacts add
 * coin bonuses or end the run at a cliff. Losing the ground and hitting a cliff both lead to
 * PlayerDead, which uses isDead to do the panel, the score, the play count and the saving once per
 * run.
 */
#include "game/player_script.h"

#include <string>

#include "game/app_constants.h"
#include "game/combat_text_manager.h"
#include "game/config_script.h"
#include "game/juice.h"
#include "game/main_script.h"
#include "game/overlays.h"
#include "game/run_tape.h"
#include "game/scene_names.h"
#include "game/sound_helper.h"
#include "game/tile_manager.h"
#include "game/tile_script.h"
#include "platform/audio/audio.h"
#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/math.h"
#include "platform/physics/physics.h"
#include "platform/prefs.h"

namespace driftace {

namespace {

// Takes pointers to SoundHelper members, so a call names its source and clip, and both are looked
// up at the moment of playing.
void PlayOn(engine::Ref<engine::AudioSource> SoundHelper::*source,
            std::shared_ptr<const engine::AudioClip> SoundHelper::*clip, float volume) {
    SoundHelper::Play(SoundHelper::Source(source), SoundHelper::Clip(clip), volume);
}

}  // namespace

void PlayerScript::Start() {
    isDead = false;
    wasGrounded = false;
    dir = engine::Vec3{0, 0, 0};
    character = {};
    if (auto* c = engine().scene().Find(scene_names::kCharacter)) character = c->ref();

    // -1 stands for no stored choice; the character then stays as the scene set it up.
    const int stored = engine::PlayerPrefs::GetInt(AppConstants::CharacterPrefKey(), -1);
    if (stored != -1) SetCharacterType(static_cast<CharacterType>(stored));

    if (MainScript* controller = MainScript::Instance()) {
        controller->InitGame();
        if (!controller->IsAdLoaded()) controller->LoadInterstitial();
    }

    if (auto* avalanche = SoundHelper::Source(&SoundHelper::sourceAvalanche)) {
        avalanche->SetLoop(false);
        avalanche->Stop();
    }
}

void PlayerScript::Update() {
    // Refreshed before the return below, so the prompt also follows the overlays while the run is
    // held.
    if (auto* prompt = startPrompt.get()) prompt->SetEnabled(!playing && !isDead && !Overlays::AnyUp());
    if (RunTape::RunHeld()) return;

    const bool grounded = IsGrounded();
    wasGrounded = grounded;
    // Missing ground ends the run only after a tap has set playing; until then dir is zero and the
    // rider stays put.
    if (!grounded && playing) PlayerDead();

    if (transform().position().y < screamHeight && !playerScream) {
        playerScream = true;
        PlayOn(&SoundHelper::sourcePanel, &SoundHelper::clipFallOff, 0.25f);
    }

    if (RunTape::TapThisTick(engine::Input::GetPointerDown()) && !isDead && grounded) {
        if (ConfigScript::Instance().IncludeMenuIcon && !RunTape::Replaying()) {
            const MainScript* controller = MainScript::Instance();
            // A tap on the menu icon must not count as a turn, so it leaves before scoring; the
            // return also skips this frame's movement.
            if (controller && controller->IsMenuRectTouch(engine::Input::pointerPosition())) return;
        }
        playing = true;
        RunTape::NoteTap();
        score = engine::SaturatingAdd(score, 1);
        ShowScore();
        // A tap that brings the score to exactly 0, that is from -1, counts as the start: it plays
        // the go sound and sets up the rumble. With 4 on the counter a tap gives 5 and plays a
        // carve.
        if (score != 0) {
            // dir still holds the old heading here, so successive carves alternate between the two
            // player sources.
            PlayOn(dir == kForward ? &SoundHelper::sourcePlayer1 : &SoundHelper::sourcePlayer2, &SoundHelper::clipCarve,
                   0.1f);
        } else {
            PlayOn(&SoundHelper::sourcePanel, &SoundHelper::clipGo, 0.35f);
            if (auto* avalanche = SoundHelper::Source(&SoundHelper::sourceAvalanche)) avalanche->SetLoop(true);
            StartTask(StartCliffCollapseSound());
        }
        // The opening tap finds dir at zero, which is not kForward, so the rider sets off forward;
        // the next tap turns left, the one after forward again.
        if (dir == kForward) {
            dir = kLeft;
            if (character) character->transform().SetEulerAngles({0, -90, 0});
        } else {
            dir = kForward;
            if (character) character->transform().SetEulerAngles({0, 0, 0});
        }
    }

    // isDead is not tested here: a rider who has run off the edge keeps moving while falling, and
    // only a cliff hit stops the movement.
    if (!hitCliff) transform().Translate(dir * (speed * engine::Time::deltaTime()));
}

void PlayerScript::OnTriggerEnter(engine::Collider& other) {
    engine::GameObject& hit = other.gameObject();
    if (hit.CompareTag(scene_names::kPickupTag)) {
        // Switched off first, so the same coin is not collected twice.
        hit.SetActive(false);
        if (ps) engine().scene().Instantiate(*ps, transform().position(), engine::Quat::Identity());
        score = engine::SaturatingAdd(score, bonusAmount);
        // Only the text changes: a score hidden under the menu stays hidden until the next tap.
        if (auto* text = scoreText.get()) {
            text->SetText(std::to_string(score));
            if (auto* pop = text->gameObject().GetComponent<TextPop>()) pop->Pop();
        }
        if (auto* texts = CombatTextManager::Instance())
            texts->CreateText(hit.transform().position(), "+" + std::to_string(bonusAmount), kCoinTextColor, false);
        // Raised after the score and the floating text have used the old value. The bonus climbs
        // by one per coin up to 10: at 9 a coin adds 9 and leaves 10, and from then on each coin
        // adds 10.
        if (bonusAmount <= 9) ++bonusAmount;
        PlayOn(&SoundHelper::sourceCoin, &SoundHelper::clipCoin, 0.5f);
    }
    if (hit.CompareTag(scene_names::kCliffTag)) {
        hitCliff = true;
        if (auto* body = gameObject().GetComponent<engine::Rigidbody>()) body->SetKinematic(true);
        PlayOn(&SoundHelper::sourcePanel, &SoundHelper::clipHitTerrain, 0.25f);
        // The camera is let go before the rotation, since as a child of the rider it would tilt by
        // the same 35 degrees.
        DisconnectCamera();
        transform().Rotate({-35, 0, 0});
        PlayerDead();
    }
}

void PlayerScript::ShowScore() {
    if (auto* text = scoreText.get()) {
        text->SetText(std::to_string(score));
        text->SetEnabled(true);
        text->gameObject().SetActive(true);
        // No pop at 0, where the tap only brings the text into view.
        if (auto* pop = text->gameObject().GetComponent<TextPop>(); pop && score > 0) pop->Pop();
    }
}

void PlayerScript::PlayerDead() {
    StartTask(StartCliffCollapse());
    // Update can call this again on later frames, as playing stays true while the rider falls; the
    // steps below must happen once per run.
    if (isDead) return;
    isDead = true;
    // Comes before DoScoring, which picks up the finished record to send along with the score.
    RunTape::NoteDeath(score);
    GameOver();
    if (auto* button = resetBtn.get()) button->SetActive(true);
    // Detached before the shake starts: Shake remembers the camera's local position to return to,
    // and a later change of parent would give that position another meaning.
    DisconnectCamera();
    if (auto* cam = engine().scene().FindWithTag(scene_names::kMainCameraTag))
        if (auto* shake = cam->GetComponent<CameraShake>()) shake->Shake();
    if (MainScript::CanShowInterstital()) StartTask(MainScript::ShowInterstitialDelayed(1.8f));
    MainScript::DoScoring(score);
    MainScript::GameCounterIncrement();
    // The best score and the plays are on disk once the run is over, not only after a clean quit.
    engine::PlayerPrefs::Save();
}

void PlayerScript::GameOver() {
    if (auto* anim = gameOverAnim.get()) anim->SetTrigger("GameOver");
    // The panel shows the score; the running score would only sit above it.
    if (auto* text = scoreText.get()) text->SetEnabled(false);
    // A slot beyond the end of the list, or one whose text is gone, is skipped.
    auto setText = [&](ScoreText slot, int value) {
        const auto i = static_cast<size_t>(slot);
        if (i < scoreTexts.size())
            if (auto* t = scoreTexts[i].get()) t->SetText(std::to_string(value));
    };
    setText(ScoreText::ScoreValue, score);
    // Only a strictly higher score is a new best. With 12 stored, a run of 12 changes nothing; a
    // run of 13 is written here, so the read below already returns 13.
    if (engine::PlayerPrefs::GetInt(AppConstants::PrefBestScoreKey, 0) < score) {
        engine::PlayerPrefs::SetInt(AppConstants::PrefBestScoreKey, score);
        if (auto* marker = newHighScore.get()) marker->gameObject().SetActive(true);
        if (auto* bg = background.get()) bg->SetColor(kNewBestPanelColor);
        PlayOn(&SoundHelper::sourceCheer, &SoundHelper::clipNewBest, 0.35f);
        for (auto& t : scoreTexts)
            if (t) t->SetColor(engine::Color::White());
    }
    const int best = engine::PlayerPrefs::GetInt(AppConstants::PrefBestScoreKey, 0);
    setText(ScoreText::BestValue, best);
    // A share from the menu after this run carries the new best without waiting for the next run.
    MainScript::sHighScore() = best;
}

// Frees the main camera from its parent so that it no longer follows the rider. A cliff hit gets
// here twice, directly and through PlayerDead; the second time the camera has no parent left to
// lose.
void PlayerScript::DisconnectCamera() {
    if (transform().childCount() == 0) return;
    if (auto* cam = engine().scene().FindWithTag(scene_names::kMainCameraTag))
        cam->transform().SetParent(nullptr, true);
}

// Tests a small sphere at the contact point, or at the rider's own position when there is none.
// The rider's own collider is passed over, as it could otherwise serve as its own ground.
bool PlayerScript::IsGrounded() const {
    const engine::GameObject* probe = contactPoint.get();
    const engine::Vec3 at = probe ? probe->transform().position() : transform().position();
    for (engine::Collider* c : engine::Physics::OverlapSphere(at, kGroundProbeRadius, whatIsGround))
        if (&c->gameObject() != &gameObject()) return true;
    return false;
}

// Starts five landslides from the player's last tile, one per second of game time: level 6 at
// once, 8 after one second, and so on to 14 after four.
engine::Task PlayerScript::StartCliffCollapse() {
    TileManager* tiles = TileManager::Instance();
    if (!tiles || !tiles->lastPlayerTile) co_return;
    static constexpr int kLevels[] = {6, 8, 10, 12, 14};
    for (size_t i = 0; i < std::size(kLevels); ++i) {
        if (i > 0) co_await engine::WaitSeconds(1);
        // Looked up afresh after each wait: the scene may have been reloaded or the tile removed
        // meanwhile, and a pointer kept across the wait could dangle.
        tiles = TileManager::Instance();
        engine::GameObject* tile = tiles ? tiles->lastPlayerTile.get() : nullptr;
        if (auto* script = tile ? tile->GetComponent<TileScript>() : nullptr)
            script->StartLandSlideRecursive(kLevels[i]);
    }
}

// Started by the opening tap, which has already turned looping on, so the rumble goes on once it
// begins a second later.
engine::Task PlayerScript::StartCliffCollapseSound() {
    co_await engine::WaitSeconds(1);
    PlayOn(&SoundHelper::sourceAvalanche, &SoundHelper::clipAvalanche, 0.3f);
}

// Clears the references before searching, so nothing of an earlier lookup remains if an object is
// not found. A value that is neither type, possible when Start casts a stored number, is kept but
// switches neither figure.
void PlayerScript::SetCharacterType(CharacterType pCharactorType) {
    characterType = pCharactorType;
    character = {};
    skier = {};
    snowboarder = {};
    if (auto* c = engine().scene().Find(scene_names::kCharacter)) {
        character = c->ref();
        if (auto* s = c->transform().Find(scene_names::kSkier)) skier = s->gameObject().ref();
        if (auto* b = c->transform().Find(scene_names::kSnowboarder)) snowboarder = b->gameObject().ref();
    }
    if (pCharactorType == CharacterType::Skier) {
        if (snowboarder) snowboarder->SetActive(false);
        if (skier) skier->SetActive(true);
    } else if (pCharactorType == CharacterType::Snowboarder) {
        if (snowboarder) snowboarder->SetActive(true);
        if (skier) skier->SetActive(false);
    }
}

}  // namespace driftace

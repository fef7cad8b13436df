// The class-wide fields of the gameplay components for one game: one object per engine
// (engine::Engine::state<GameState>()), made with the game's first use and gone with its engine,
// so a new launch starts from these values. The components' static accessors
// (MainScript::sHighScore(), TileManager::instance(), ...) read and write the current game's.
#pragma once

#include <array>
#include <memory>

#include "game/combat_text_manager.h"
#include "game/config_script.h"
#include "game/global_control.h"
#include "game/main_script.h"
#include "game/overlays.h"
#include "game/player_script.h"
#include "game/sound_helper.h"
#include "game/tile_manager.h"
#include "platform/engine.h"

namespace driftace {

struct GameState {
    struct Main {
        engine::Ref<PlayerScript> playerScript;
        engine::Ref<MainScript> instance;
        MainScript::Difficulty sDifficulty = MainScript::Difficulty::Medium;
        int32_t sGameCounter = 0;
        int32_t sHighScore = 0;
        float lastAd = 0;
    };
    struct Sound {
        int32_t sSoundEnabled = 1;
        engine::Ref<SoundHelper> Instance;
    };
    Main main;
    Sound sound;
    std::array<engine::Ref<engine::Component>, Overlays::kKinds> overlays{};
    engine::Ref<TileManager> tileManager;
    engine::Ref<ConfigScript> configScript;
    engine::Ref<GlobalControl> globalControl;
    engine::Ref<CombatTextManager> combatTextManager;

    // The current game's.
    static GameState& Current() { return engine::Engine::Current().state<GameState>(); }
};

}  // namespace driftace

// The class-wide fields of the screens for one game: one object per engine
// (engine::Engine::state<ScreensState>()), so a new launch starts from these values. The screens'
// static accessors (MenuScript::leaderboardMode(), ShareHelper::FBInitialized(), ...) read and
// write the current game's.
#pragma once

#include <string>

#include "platform/engine.h"

namespace driftace {

struct ScreensState {
    struct Menu {
        // Layout of the current GUI pass.
        int buttonWidth = 0;
        int buttonHeight = 0;
        int smallButtonHeight = 0;
        int narrowMiddleButtonWidth = 0;
        int narrowEdgeButtonWidth = 0;
        int buttonSpace = 0;
        int numberOfButtons = 0;
        int menuWidth = 0;
        int menuHeight = 0;
        // The scores page's selection and fetch rationing.
        int leaderboardMode = 2;
        int leaderboardWeeksBack = 0;
        char leaderboardType = 'w';
        bool leaderboardRefreshRequested = true;
        bool leaderboardRequestPending = false;
    };
    struct Share {
        std::string FBShareStatus;
        std::string FBShareLastResponse;
        bool FBInitialized = false;
        std::string sNotice;
        double sNoticeUntil = 0;
    };
    Menu menu;
    Share share;
    // Stands in for GlobalControl's splash flag in a scene that has none.
    bool splashDisplayed = false;

    // The current game's.
    static ScreensState& Current() { return engine::Engine::Current().state<ScreensState>(); }
};

}  // namespace driftace

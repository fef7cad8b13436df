// The game controller as the menu sees it: the menu asks it to resume the run and whether the
// run and sharing are on offer. `MainScript` implements it.
#pragma once

namespace driftace {

class IMenuCallback {
public:
    virtual ~IMenuCallback() = default;
    // Resumes the run: time scale back to 1, the avalanche rumble un-paused.
    virtual void StartContinueGame() = 0;
    virtual void EndGame() = 0;
    // True while a run is on (the controller always answers true).
    virtual bool IsInGame() = 0;
    virtual void DifficultyToggle() = 0;
    virtual void ModeToggle() = 0;
    // True once at least one game has been played.
    virtual bool IsAllowedToShare() = 0;
};

}  // namespace driftace

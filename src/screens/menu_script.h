// The game's menu: a centred panel with its title in the top band and a column of wide buttons,
// on four pages (main, settings, the online scores, sharing). The menu is on screen exactly while
// the component is enabled; whoever opens it pauses the game, its first button resumes it.
//
// Sizes follow the screen width W (a few the height H): integer quotients for font sizes and
// halves, single-precision products truncated toward zero for lengths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/menu_callback.h"
#include "platform/math.h"
#include "platform/object.h"
#include "screens/popups.h"
#include "wire/leaderboard.h"

namespace engine {
class GuiSkin;
}

namespace driftace {

enum class MenuType : int { MainMenu = 0, SettingsMenu = 1, ScoresMenu = 2, ShareMenu = 3 };

class MenuScript : public engine::ComponentOf<MenuScript> {
public:
    void Created() override;
    void Start() override;
    // Drag scrolling of the scores list; keeps the avalanche rumble paused.
    void Update() override;
    void OnGui() override;

    // Callback of popupBox: drops it and enables the buttons again.
    void onPopButtonClick(int iButtonId);
    // Callback of the settings page's user-name dialog; nullopt stands for no value.
    void onUserNameEntryClick(int pButtonId, std::optional<std::string> pValue);
    // The panel: a box with the title pText, centred on the screen.
    void DisplayMenuRect(int pMenuHeight, int pMenuWidth, const std::string& pText);

    // Leaderboard mode 1, 2, 3 -> difficulty Easy 0, Medium 1, Hard 2; anything else -> Medium.
    static int GetDifficulty(int pMode);
    // "Easy", "Medium", "Hard", "" for any other difficulty number.
    static std::string GetDifficultyText(int difficulty);
    // Text of the controller's current difficulty.
    static std::string GetDifficultyText();
    // Leaderboard mode of a controller difficulty: difficulty + 1, 0 for unknown values.
    static int ModeOfDifficulty(int difficulty);

    // Scores page: 'w' <-> 'a'; other values stay.
    static void ToggleScoreType();
    // Whether the selected board may be fetched now (one minute after a success, half a minute
    // after a failure, never while it is pending). Logs why it refuses.
    static bool CheckOkToFetchLeaderboard();
    // Seconds until the selected board may be fetched again: 0 now, more while the board rests
    // after a fetch, -1 while a fetch is on its way.
    static double SecondsUntilRefresh();
    // One row of the scores list as drawn.
    struct ScoreRow {
        std::string rank;  // "" for a row without one
        std::string name, score;
        bool own = false;      // posted by this install
        bool checked = false;    // the server replayed the run behind it
        bool localSeed = false;  // on the game's own seed (its tick is drawn faint)
    };
    // The rows of a board: the server's rows with their ranks (tied rows share theirs); scores
    // this device merged in go where their values put them, replacing the player's older row,
    // and every row is then ranked by value. `ownUid`: the first 8 characters of the install uid.
    static std::vector<ScoreRow> ScoreRows(const std::vector<LeaderboardItem>& items, const std::string& ownUid);
    // The dates of the weekly board `weeksBack` weeks before the one of Unix time `now`,
    // Monday to Sunday (UTC): "21 Dec – 27 Dec 2026".
    static std::string WeekText(double now, int weeksBack);
    // Completion of a fetch started by the scores page.
    static void OnLeaderboardCallback(const std::string& responseKey, bool bSuccess);
    // Restores the class-wide state as at launch (tests; the game never calls it).
    static void ResetClassState();

    // The controller as IMenuCallback, or nullptr when it is gone.
    IMenuCallback* menuCallback() const;

    std::shared_ptr<engine::GuiSkin> guiSkin;
    std::shared_ptr<PopupBox> popupBox;
    std::shared_ptr<PopupEditBox> userNameEntry;
    bool buttonsEnabled = true;
    MenuType currentMenu = MenuType::MainMenu;
    engine::Vec2 leaderboardScrollPosition{0, 0};
    engine::Rect leaderboardScrollRect{};
    engine::Vec2 currentDrag{0, 0};
    // The row the keyboard or a gamepad moved to in the scores list (-1: none yet), and the
    // board it belongs to; the list scrolls to keep it in view.
    int leaderboardFocusRow = -1;
    std::string leaderboardFocusKey;
    // Rows one notch of the mouse wheel scrolls.
    static constexpr float kWheelRows = 3;
    // The controller component (it implements IMenuCallback); set when the menu starts, and
    // settable by tests before that.
    engine::Ref<engine::Component> mainScript;

    // Layout of the current GUI pass, recomputed at its start (one per game: ScreensState).
    static int& buttonWidth();
    static int& buttonHeight();
    static int& smallButtonHeight();
    static int& narrowMiddleButtonWidth();
    static int& narrowEdgeButtonWidth();
    static int& buttonSpace();
    static int& numberOfButtons();
    static int& menuWidth();
    static int& menuHeight();

    // The scores page's selection and fetch rationing; they outlive scene reloads (ScreensState).
    static int& leaderboardMode();
    static int& leaderboardWeeksBack();
    static char& leaderboardType();
    static bool& leaderboardRefreshRequested();
    static bool& leaderboardRequestPending();
    static constexpr int LEADERBOARD_MAX_DURATION_BACK = 10;

private:
    void ComputeLayout(bool shareOffered, bool loggedIn);
    int RowY(int k) const;
    engine::Rect RowRect(int k) const;
    void DrawMainPage(bool shareOffered, bool inGame);
    void DrawSettingsPage();
    void DrawScoresPage();
    // Keys, wheel and gamepad on the scores list (before it is drawn).
    void ScrollByKeys(const std::string& boardKey, int rowCount, float rowH);
    void DrawSharePage(bool loggedIn);
};

}  // namespace driftace

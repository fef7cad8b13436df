// Sections: lifecycle and drag scrolling; the GUI pass and layout; main and settings pages; the
// scores page and its fetch gate; the share page; difficulty helpers.
#include "screens/menu_script.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "game/app_constants.h"
#include "game/main_script.h"
#include "game/overlays.h"
#include "platform/device.h"
#include "platform/gui/gui.h"
#include "platform/gui/utf8.h"
#include "platform/input.h"
#include "platform/log.h"
#include "scores/score.h"
#include "screens/game_link.h"
#include "screens/screens_state.h"
#include "screens/share_helper.h"
#include "screens/user_name.h"
#include "tracking/data/user.h"

namespace driftace {

int& MenuScript::buttonWidth() { return ScreensState::Current().menu.buttonWidth; }
int& MenuScript::buttonHeight() { return ScreensState::Current().menu.buttonHeight; }
int& MenuScript::smallButtonHeight() { return ScreensState::Current().menu.smallButtonHeight; }
int& MenuScript::narrowMiddleButtonWidth() { return ScreensState::Current().menu.narrowMiddleButtonWidth; }
int& MenuScript::narrowEdgeButtonWidth() { return ScreensState::Current().menu.narrowEdgeButtonWidth; }
int& MenuScript::buttonSpace() { return ScreensState::Current().menu.buttonSpace; }
int& MenuScript::numberOfButtons() { return ScreensState::Current().menu.numberOfButtons; }
int& MenuScript::menuWidth() { return ScreensState::Current().menu.menuWidth; }
int& MenuScript::menuHeight() { return ScreensState::Current().menu.menuHeight; }
int& MenuScript::leaderboardMode() { return ScreensState::Current().menu.leaderboardMode; }
int& MenuScript::leaderboardWeeksBack() { return ScreensState::Current().menu.leaderboardWeeksBack; }
char& MenuScript::leaderboardType() { return ScreensState::Current().menu.leaderboardType; }
bool& MenuScript::leaderboardRefreshRequested() { return ScreensState::Current().menu.leaderboardRefreshRequested; }
bool& MenuScript::leaderboardRequestPending() { return ScreensState::Current().menu.leaderboardRequestPending; }

using engine::GUI;
using engine::Rect;
using engine::Vec2;

namespace {

// Shortest decimal text that reads back as the same double.
std::string DoubleText(double v) {
    // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
    // 64 always suffice and the error code need not be checked.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

int ScreenW() { return engine::Device::screenWidth(); }

// Around a menu page the run is covered wholly: even a faint game-over panel under a page reads
// as part of it.
constexpr engine::Color kMenuBackdrop = engine::Color::Rgba8(6, 12, 24);
int ScreenH() { return engine::Device::screenHeight(); }

}  // namespace

// --- lifecycle and drag scrolling ---------------------------------------------------------------

void MenuScript::Created() { Overlays::Register(Overlay::Menu, *this); }

void MenuScript::Start() {
    // The controller is looked up once and held as a reference; without one at this point
    // mainScript stays empty and the page runs with no callback.
    if (auto* controller = game_link::Controller()) mainScript = controller->self<engine::Component>();
}

void MenuScript::Update() {
    const engine::Vec3 pointer = engine::Input::pointerPosition();
    // The pointer's y counts from the bottom of the screen and the GUI's from the top: on a screen
    // 800 high, a pointer at y 700 becomes 100, comparable with leaderboardScrollRect.
    const Vec2 p(pointer.x, static_cast<float>(ScreenH()) - pointer.y);
    // (0, 0) in currentDrag means no drag. A drag begun inside the list keeps the first test true,
    // so the list goes on following a finger that has left the rectangle.
    if (!(currentDrag == Vec2(0, 0)) || leaderboardScrollRect.Contains(p)) {
        if (engine::Input::GetPointerDown()) {
            currentDrag = p;
        } else if (engine::Input::GetPointerHeld()) {
            // The content follows the finger, once a drag has begun inside the list: a finger
            // that slides in from outside has no previous position, and taking (0, 0) for one
            // would throw the list by the pointer's whole position.
            if (!(currentDrag == Vec2(0, 0))) {
                // Subtracting the movement makes the content follow the finger: moving up by 10
                // gives a difference of -10 in y and raises the scroll offset by 10.
                leaderboardScrollPosition = leaderboardScrollPosition - (p - currentDrag);
                currentDrag = p;
            }
        } else {
            currentDrag = Vec2(0, 0);
        }
    }
    // Repeated on every update, so a rumble that starts while the menu is open is paused again.
    game_link::PauseAvalanche();
}

// Null when the reference is empty, when the component is gone, or when it does not implement the
// interface; callers have to test the result.
IMenuCallback* MenuScript::menuCallback() const {
    return mainScript ? dynamic_cast<IMenuCallback*>(mainScript.get()) : nullptr;
}

void MenuScript::onPopButtonClick(int /*iButtonId*/) {
    popupBox = nullptr;
    buttonsEnabled = true;
}

void MenuScript::onUserNameEntryClick(int pButtonId, std::optional<std::string> pValue) {
    userNameEntry = nullptr;
    if (pValue && pButtonId == PopupEditBox::BUTTON_OK) {
        // A name the score server would refuse is never stored: the dialog stays, saying why.
        if (const std::string problem = UserNameProblem(*pValue); !problem.empty()) {
            auto self_ref = self<MenuScript>();
            userNameEntry = std::make_shared<PopupEditBox>(
                "User Name", "OK", "Cancel", problem, *pValue, [self_ref](int id, const std::string& value) {
                    if (auto* menu = self_ref.get()) menu->onUserNameEntryClick(id, value);
                });
            return;
        }
        StoreUserName(*pValue);
    }
    buttonsEnabled = true;
}

// --- the GUI pass and layout ----------------------------------------------------------------------

void MenuScript::OnGui() {
    GUI::SetSkin(guiSkin);
    // Dialogs first, before the enabled state changes, so they stay clickable over the
    // disabled page. Local copies keep a dialog alive while its callback drops it.
    if (auto dialog = popupBox) dialog->ShowPop();
    if (auto dialog = userNameEntry) dialog->ShowPop();

    // Put back at the end of the pass, so that a page disabled under a dialog does not disable
    // whatever is drawn after this component.
    const bool savedEnabled = GUI::enabled();
    if (buttonsEnabled) {
        GUI::SetEnabled(true);
        GUI::SetColor(engine::Color(1, 1, 1, 1));
    } else {
        GUI::SetEnabled(false);
        // Alpha 2 draws the disabled page opaque: only the dialog looks alive.
        GUI::SetColor(engine::Color(1, 1, 1, 2));
    }

    // A missing controller is an ordinary case here: sharing is then not offered and the page
    // counts as not in a game.
    IMenuCallback* controller = menuCallback();
    const bool includeFacebook = game_link::IncludeFacebook();
    const bool shareOffered = includeFacebook && controller && controller->IsAllowedToShare();
    const bool loggedIn = ShareHelper::IsLoggedIn();
    const bool inGame = controller && controller->IsInGame();
    // Must come before the page is drawn, because RowY, RowRect and the scores page read the sizes
    // it stores. The two flags are passed on to the pages as well, so row count and drawn rows
    // rest on the same answers.
    ComputeLayout(shareOffered, loggedIn);

    const int W = ScreenW();
    auto skin = GUI::skin();
    // The pages cover the run: an opaque backdrop over the whole screen and an opaque panel.
    engine::GuiStyle backdrop;
    backdrop.normal.background = kMenuBackdrop;
    GUI::Box(Rect(0, 0, static_cast<float>(W), static_cast<float>(ScreenH())), "", backdrop);
    // The skin is shared with the other screens, so the size used for this page is undone after
    // the switch.
    const int savedButtonFont = skin->button.fontSize;
    skin->button.fontSize = W / 16;
    skin->toggle.fontSize = W / 16;

    // The page is chosen once per pass. A click that changes currentMenu therefore shows its page
    // in the next pass, after ComputeLayout has counted the rows for it.
    switch (currentMenu) {
        case MenuType::MainMenu: DrawMainPage(shareOffered, inGame); break;
        case MenuType::SettingsMenu: DrawSettingsPage(); break;
        case MenuType::ScoresMenu: DrawScoresPage(); break;
        case MenuType::ShareMenu: DrawSharePage(loggedIn); break;
    }

    skin->button.fontSize = savedButtonFont;
    skin->toggle.fontSize = savedButtonFont;
    GUI::SetEnabled(savedEnabled);
}

void MenuScript::ComputeLayout(bool shareOffered, bool loggedIn) {
    const int W = ScreenW();
    IMenuCallback* controller = menuCallback();
    switch (currentMenu) {
        case MenuType::MainMenu:
            // The controller is asked again here, as the row count has always done.
            numberOfButtons() = 3 + ((controller && controller->IsInGame()) ? 1 : 0) + (shareOffered ? 1 : 0);
            break;
        case MenuType::SettingsMenu: numberOfButtons() = 4; break;
        case MenuType::ScoresMenu: numberOfButtons() = 5; break;
        case MenuType::ShareMenu: numberOfButtons() = 1 + (loggedIn ? 2 : 0); break;
    }
    menuWidth() = static_cast<int>(W * 0.85f);
    buttonWidth() = static_cast<int>(W * 0.75f);
    buttonHeight() = static_cast<int>(W * 0.15f);
    smallButtonHeight() = static_cast<int>(W * 0.1f);
    narrowMiddleButtonWidth() = static_cast<int>(W * 0.5f);
    narrowEdgeButtonWidth() = static_cast<int>(W * 0.1f);
    buttonSpace() = static_cast<int>(W * 0.03f);
    menuHeight() = (buttonHeight() + buttonSpace()) * (numberOfButtons() + 1);
}

void MenuScript::DisplayMenuRect(int pMenuHeight, int pMenuWidth, const std::string& pText) {
    const int W = ScreenW();
    const int H = ScreenH();
    auto skin = GUI::skin();
    // The title size is set just for this box and undone below, since other screens draw boxes
    // from the same skin.
    const int saved = skin->box.fontSize;
    skin->box.fontSize = W / 10;
    GUI::Box(Rect(static_cast<float>(W / 2 - pMenuWidth / 2), static_cast<float>(H / 2 - pMenuHeight / 2),
                  static_cast<float>(pMenuWidth), static_cast<float>(pMenuHeight)),
             pText);
    skin->box.fontSize = saved;
}

int MenuScript::RowY(int k) const { return ScreenH() / 2 - menuHeight() / 2 + k * buttonHeight() + (k - 1) * buttonSpace(); }

Rect MenuScript::RowRect(int k) const {
    return Rect(static_cast<float>(ScreenW() / 2 - buttonWidth() / 2), static_cast<float>(RowY(k)),
                static_cast<float>(buttonWidth()), static_cast<float>(buttonHeight()));
}

// --- main and settings pages ----------------------------------------------------------------------

void MenuScript::DrawMainPage(bool shareOffered, bool inGame) {
    DisplayMenuRect(menuHeight(), menuWidth(), "Main Menu");
    if (GUI::Button(RowRect(1), inGame ? "Back" : "Start Game")) {
        game_link::PlaySoundMenuItem();
        SetEnabled(false);
        if (IMenuCallback* controller = menuCallback()) controller->StartContinueGame();
    }
    if (GUI::Button(RowRect(2), "Settings")) {
        game_link::PlaySoundMenuItem();
        currentMenu = MenuType::SettingsMenu;
    }
    if (GUI::Button(RowRect(3), "Top Scores")) {
        game_link::PlaySoundMenuItem();
        currentMenu = MenuType::ScoresMenu;
        leaderboardMode() = ModeOfDifficulty(game_link::ControllerDifficulty());
    }
    int row = 4;
    if (shareOffered) {
        if (GUI::Button(RowRect(row), "Share")) {
            game_link::PlaySoundMenuItem();
            currentMenu = MenuType::ShareMenu;
            if (game_link::IncludeFacebook()) ShareHelper::FBLogin();
        }
        ++row;
    }
    if (GUI::Button(RowRect(row), "Exit")) {
        game_link::PlaySoundMenuItem();
        engine::Device::Quit();
    }
}

void MenuScript::DrawSettingsPage() {
    const int W = ScreenW();
    auto skin = GUI::skin();
    DisplayMenuRect(menuHeight(), menuWidth(), "Settings");

    if (GUI::Button(RowRect(1), game_link::SoundEnabled() == 1 ? "Sound is On" : "Sound is Off")) {
        // Toggled first, so the click is heard only when sound was switched on.
        game_link::SoundStateToggle();
        game_link::PlaySoundMenuItem();
    }

    int saved = skin->button.fontSize;
    skin->button.fontSize = W / 20;
    if (GUI::Button(RowRect(2), game_link::PlayerCharacterType() == game_link::kSkier ? "Ski" : "Snowboard")) {
        game_link::CharacterToggle();
    }
    skin->button.fontSize = saved;

    saved = skin->button.fontSize;
    skin->button.fontSize = W / 20;
    const std::string& name = Score::sScoreUser();
    if (GUI::Button(RowRect(3), name.empty() ? std::string("User Name Not Set") : DisplayName(name))) {
        game_link::PlaySoundMenuItem();
        auto self_ref = self<MenuScript>();
        userNameEntry = std::make_shared<PopupEditBox>("User Name", "OK", "Cancel", "Please Enter Name",
                                                       Score::sScoreUser(), [self_ref](int id, const std::string& value) {
                                                           if (auto* menu = self_ref.get())
                                                               menu->onUserNameEntryClick(id, value);
                                                       });
        buttonsEnabled = false;
    }
    skin->button.fontSize = saved;

    if (GUI::Button(RowRect(4), "Back")) {
        game_link::PlaySoundMenuItem();
        currentMenu = MenuType::MainMenu;
    }
}

// --- the scores page and its fetch gate -------------------------------------------------------------

std::vector<MenuScript::ScoreRow> MenuScript::ScoreRows(const std::vector<LeaderboardItem>& items,
                                                        const std::string& ownUid) {
    auto same_player = [](const LeaderboardItem& a, const LeaderboardItem& b) {
        return a.leftInstallUid == b.leftInstallUid && a.userName == b.userName;
    };
    std::vector<LeaderboardItem> ranked, fresh;
    for (const LeaderboardItem& item : items) (item.rank == LeaderboardItem::UNRANKED ? fresh : ranked).push_back(item);
    // A fresh score that the board already holds (as good or better) adds nothing; a better one
    // replaces the player's older row.
    std::vector<LeaderboardItem> news;
    for (const LeaderboardItem& f : fresh) {
        const bool known = std::any_of(ranked.begin(), ranked.end(), [&](const LeaderboardItem& r) {
            return same_player(r, f) && r.valueMajor >= f.valueMajor;
        });
        if (known) continue;
        std::erase_if(ranked, [&](const LeaderboardItem& r) { return same_player(r, f); });
        news.push_back(f);
    }
    std::vector<std::pair<LeaderboardItem, int32_t>> rows;  // item and shown rank
    if (news.empty()) {
        for (const LeaderboardItem& r : ranked) rows.emplace_back(r, r.rank);
    } else {
        // The fresh scores go where their values put them; every row is ranked by value, rows
        // of equal value sharing the rank of the first of them.
        std::vector<LeaderboardItem> all = ranked;
        all.insert(all.end(), news.begin(), news.end());
        std::stable_sort(all.begin(), all.end(), [](const LeaderboardItem& a, const LeaderboardItem& b) {
            return a.valueMajor > b.valueMajor;
        });
        for (size_t i = 0; i < all.size(); ++i) {
            int32_t rank = static_cast<int32_t>(i) + 1;
            if (i > 0 && all[i].valueMajor == all[i - 1].valueMajor) rank = rows.back().second;
            rows.emplace_back(all[i], rank);
        }
    }
    std::vector<ScoreRow> out;
    for (const auto& [item, rank] : rows) {
        ScoreRow row;
        row.rank = rank == LeaderboardItem::UNRANKED ? std::string() : std::to_string(rank);
        row.name = DisplayName(CutUserName(item.userName));
        if (row.name.empty()) row.name = Score::DefaultUserName;
        // An install uid not made yet must not mark every row without one as ours.
        row.own = !ownUid.empty() && item.leftInstallUid == ownUid;
        row.score = std::to_string(item.valueMajor);
        row.checked = item.checked;
        row.localSeed = item.localSeed;
        out.push_back(std::move(row));
    }
    return out;
}

std::string MenuScript::WeekText(double now, int weeksBack) {
    // Weekly boards run Monday to Sunday in UTC.
    const auto day = static_cast<long long>(std::floor(now / 86400.0));
    const long long weekday = ((day + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; Monday is 0
    const long long monday = day - weekday - 7LL * weeksBack;
    auto date = [](long long d, bool year) {
        const std::time_t t = static_cast<std::time_t>(d * 86400);
        std::tm tm{};
        gmtime_r(&t, &tm);
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::string out = std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon];
        if (year) out += " " + std::to_string(tm.tm_year + 1900);
        return out;
    };
    return date(monday, false) + " \xE2\x80\x93 " + date(monday + 6, true);
}

double MenuScript::SecondsUntilRefresh() {
    if (leaderboardRequestPending()) return -1;
    const std::string key = Score::getLeaderboardKey(leaderboardType(), AppConstants::SCORESERVER_GAME, leaderboardMode(),
                                                     leaderboardWeeksBack());
    const LeaderboardDataWrapper* wrapper = Score::FindLeaderboard(key);
    if (!wrapper) return 0;
    if (wrapper->status == LeaderboardDataWrapper::Status::Pending) return -1;
    const double now = Score::Now();
    if (wrapper->status == LeaderboardDataWrapper::Status::Success)
        return std::max(0.0, 60 - (now - wrapper->timestampReceived));
    if (wrapper->status == LeaderboardDataWrapper::Status::Failed)
        return std::max(0.0, 30 - (now - wrapper->timestampRequest));
    return 0;
}

void MenuScript::DrawScoresPage() {
    const int W = ScreenW();
    const int H = ScreenH();
    const float pad = W * 0.04f;
    auto skin = GUI::skin();

    // A refresh that is not allowed now is dropped, not kept for later.
    if (leaderboardRefreshRequested() && !leaderboardRequestPending() && CheckOkToFetchLeaderboard()) {
        leaderboardRequestPending() = true;
        leaderboardRefreshRequested() = false;
        // Not bound to this component: the callback only clears class-wide state, and must run
        // even when a scene reload cuts the fetch off.
        StartTask(Score::GetLeaderboard(leaderboardType(), AppConstants::SCORESERVER_GAME, leaderboardMode(),
                                        leaderboardWeeksBack(),
                                        [](const std::string& key, bool ok) { OnLeaderboardCallback(key, ok); }));
    } else {
        leaderboardRefreshRequested() = false;
    }

    menuHeight() = static_cast<int>(H * 0.9f);
    DisplayMenuRect(menuHeight(), menuWidth(), "");

    skin->label.fontSize = W / 12;
    const Vec2 title = skin->label.CalcSize("Top Scores");
    const engine::Color savedTint = GUI::GetColor();
    GUI::SetColor(engine::Color::Yellow());
    GUI::Label(Rect(W / 2 - title.x * 0.5f, (H / 2 - menuHeight() / 2) - pad / 2, title.x, title.y), "Top Scores");
    GUI::SetColor(savedTint);

    const int V = H / 2 - menuHeight() / 2 + buttonHeight() + buttonSpace();
    std::string typeCaption;
    int typeWidth = 0;
    if (leaderboardType() == 'w') {
        typeCaption = "Weekly";
        typeWidth = narrowMiddleButtonWidth();
    } else if (leaderboardType() == 'a') {
        typeCaption = "All Time";
        typeWidth = buttonWidth();
    }
    if (GUI::Button(Rect(static_cast<float>(W / 2 - typeWidth / 2), static_cast<float>(V),
                         static_cast<float>(typeWidth), static_cast<float>(smallButtonHeight())),
                    typeCaption)) {
        game_link::PlaySoundMenuItem();
        ToggleScoreType();
        leaderboardRefreshRequested() = true;
    }

    if (leaderboardType() == 'w') {
        if (leaderboardWeeksBack() <= LEADERBOARD_MAX_DURATION_BACK - 1 &&
            GUI::Button(
                Rect(static_cast<float>(W / 2 - narrowMiddleButtonWidth() / 2 - narrowEdgeButtonWidth() - buttonSpace()),
                     static_cast<float>(V), static_cast<float>(narrowEdgeButtonWidth()),
                     static_cast<float>(smallButtonHeight())),
                "<")) {
            game_link::PlaySoundMenuItem();
            ++leaderboardWeeksBack();
            leaderboardRefreshRequested() = true;
        }
        if (leaderboardWeeksBack() >= 1 &&
            GUI::Button(
                Rect(static_cast<float>(narrowMiddleButtonWidth() / 2 + W / 2 + buttonSpace()), static_cast<float>(V),
                     static_cast<float>(narrowEdgeButtonWidth()), static_cast<float>(smallButtonHeight())),
                ">")) {
            game_link::PlaySoundMenuItem();
            --leaderboardWeeksBack();
            leaderboardRefreshRequested() = true;
        }
    }

    // Left at this size after the pass.
    skin->label.fontSize = W / 22;
    const Vec2 rankSize = skin->label.CalcSize("XXXX");
    const float rankW = rankSize.x;
    const float rowH = rankSize.y;
    const float nameW = skin->label.CalcSize("XXXXXXXXXXXXXXXX").x;

    // Which week (or all time) the board covers, under the type row.
    const float listTop = V + smallButtonHeight() + buttonSpace() * 0.3f;
    skin->label.alignment = engine::TextAnchor::UpperCenter;
    GUI::Label(Rect(static_cast<float>(W / 2 - menuWidth() / 2), listTop, static_cast<float>(menuWidth()), rowH),
               leaderboardType() == 'a' ? std::string("All time") : WeekText(Score::Now(), leaderboardWeeksBack()));

    // The list, then the refresh control in the row above Back.
    const int backY = menuHeight() - buttonHeight() / 2;
    const float listBottom = backY - buttonSpace() * 0.5f - smallButtonHeight() - buttonSpace() * 0.5f;
    leaderboardScrollRect =
        Rect(menuWidth() * 0.1f, listTop + rowH, static_cast<float>(menuWidth()), listBottom - listTop - rowH);
    const std::string key = Score::getLeaderboardKey(leaderboardType(), AppConstants::SCORESERVER_GAME, leaderboardMode(),
                                                     leaderboardWeeksBack());
    const LeaderboardDataWrapper* wrapper = Score::FindLeaderboard(key);
    const bool hasItems = wrapper && wrapper->leaderboardResponse && wrapper->leaderboardResponse->items;
    const std::vector<ScoreRow> rows =
        hasItems ? ScoreRows(*wrapper->leaderboardResponse->items, engine::utf8::Prefix(User::getInstallUid(), 8))
                 : std::vector<ScoreRow>{};
    // The content holds every row, and never less than 28 rows.
    const float contentHeight = std::max(rowH * 28 * 1.1f, rowH * static_cast<float>(rows.size()) + rowH * 0.1f);
    const Rect content(0, 0, menuWidth() * 0.85f, contentHeight);
    ScrollByKeys(key, static_cast<int>(rows.size()), rowH);
    leaderboardScrollPosition = GUI::BeginScrollView(leaderboardScrollRect, leaderboardScrollPosition, content);
    if (leaderboardFocusRow >= 0 && leaderboardFocusRow < static_cast<int>(rows.size()))
        GUI::Box(Rect(0, rowH * static_cast<float>(leaderboardFocusRow), menuWidth() * 0.85f, rowH * 1.1f), "");

    // The score column holds seven digits; the name column the room left of it.
    const float scoreW = std::max(rankW, skin->label.CalcSize("0000000").x);
    const float scoreX = menuWidth() * 0.9f - scoreW;
    // A checked run's score carries a small tick just left of it.
    const std::string checkMark = "\xE2\x9C\x93";
    const float markW = skin->label.CalcSize(checkMark + " ").x;
    const float nameCol = std::min(nameW, scoreX - markW - rankW);
    if (rows.empty()) {
        std::string message;
        const bool pending =
            leaderboardRequestPending() || (wrapper && wrapper->status == LeaderboardDataWrapper::Status::Pending);
        if (pending)
            message = "Loading\xE2\x80\xA6";
        else if (wrapper && wrapper->status == LeaderboardDataWrapper::Status::Failed)
            message = "Could not load the scores";
        else if (wrapper)
            message = "No scores yet";
        else
            message = "Tap Refresh to load the scores";
        skin->label.alignment = engine::TextAnchor::UpperCenter;
        GUI::Label(Rect(0, rowH, menuWidth() * 0.85f, rowH * 1.1f), message);
    }
    int i = 0;
    for (const ScoreRow& row : rows) {
        const engine::Color rowTint = GUI::GetColor();
        // The player's own rows: yellow, and a marker that does not need colour to be seen.
        if (row.own) GUI::SetColor(engine::Color::Yellow());
        const float y = rowH * static_cast<float>(i);
        const float h = rowH * 1.1f;
        skin->label.alignment = engine::TextAnchor::UpperLeft;
        GUI::Label(Rect(0, y, rankW, h), row.rank);
        GUI::Label(Rect(rankW, y, nameCol, h), row.own ? "\xE2\x96\xB6 " + row.name : row.name);
        skin->label.alignment = engine::TextAnchor::UpperRight;
        GUI::Label(Rect(scoreX, y, scoreW, h), row.score);
        if (row.checked) {
            const float digitsW = skin->label.CalcSize(row.score).x;
            // A run on the game's own seed was replayed too, but nothing bounded its length.
            const engine::Color tint = GUI::GetColor();
            if (row.localSeed) GUI::SetColor(engine::Color{tint.r, tint.g, tint.b, tint.a * 0.45f});
            GUI::Label(Rect(scoreX + scoreW - digitsW - markW, y, markW, h), checkMark);
            GUI::SetColor(tint);
        }
        GUI::SetColor(rowTint);
        ++i;
    }
    GUI::EndScrollView();

    // The refresh control says what it will do: fetch now, wait for the fetch under way, or
    // how long the board must rest (one fetch a minute after a success, half a minute after a
    // failure). A press while it rests is dropped by the gate above.
    const double wait = SecondsUntilRefresh();
    std::string refresh = "Refresh";
    if (wait < 0)
        refresh = "Loading\xE2\x80\xA6";
    else if (wait > 0)
        refresh = "Refresh in " + std::to_string(static_cast<int>(std::ceil(wait))) + " s";
    const int savedButton = skin->button.fontSize;
    skin->button.fontSize = W / 20;
    if (GUI::Button(Rect(static_cast<float>(W / 2 - buttonWidth() / 2), listBottom + buttonSpace() * 0.5f,
                         static_cast<float>(buttonWidth()), static_cast<float>(smallButtonHeight())),
                    refresh)) {
        game_link::PlaySoundMenuItem();
        leaderboardRefreshRequested() = true;
    }
    skin->button.fontSize = savedButton;

    if (GUI::Button(Rect(static_cast<float>(W / 2 - buttonWidth() / 2), static_cast<float>(backY),
                         static_cast<float>(buttonWidth()), static_cast<float>(buttonHeight())),
                    "Back")) {
        game_link::PlaySoundMenuItem();
        currentMenu = MenuType::MainMenu;
    }
}

bool MenuScript::CheckOkToFetchLeaderboard() {
    const std::string key = Score::getLeaderboardKey(leaderboardType(), AppConstants::SCORESERVER_GAME, leaderboardMode(),
                                                     leaderboardWeeksBack());
    const LeaderboardDataWrapper* wrapper = Score::FindLeaderboard(key);
    if (!wrapper) return true;
    if (wrapper->status == LeaderboardDataWrapper::Status::Pending) return false;
    const double now = Score::Now();
    if (wrapper->status == LeaderboardDataWrapper::Status::Success) {
        const double since = now - wrapper->timestampReceived;
        if (since < 60) {
            engine::Log::Line("not enough time after success, retry in " + DoubleText(60 - since) + " seconds");
            return false;
        }
        return true;
    }
    if (wrapper->status == LeaderboardDataWrapper::Status::Failed) {
        const double since = now - wrapper->timestampRequest;
        if (since < 30) {
            engine::Log::Line("not enough time after fail, retry in " + DoubleText(30 - since) + " seconds");
            return false;
        }
        return true;
    }
    return true;
}

void MenuScript::ToggleScoreType() {
    if (leaderboardType() == 'w')
        leaderboardType() = 'a';
    else if (leaderboardType() == 'a')
        leaderboardType() = 'w';
}

void MenuScript::OnLeaderboardCallback(const std::string& /*responseKey*/, bool /*bSuccess*/) {
    leaderboardRequestPending() = false;
}

void MenuScript::ResetClassState() {
    buttonWidth() = buttonHeight() = smallButtonHeight() = narrowMiddleButtonWidth() = narrowEdgeButtonWidth() = buttonSpace() = 0;
    numberOfButtons() = menuWidth() = menuHeight() = 0;
    leaderboardMode() = ModeOfDifficulty(game_link::ControllerDifficulty());
    leaderboardWeeksBack() = 0;
    leaderboardType() = 'w';
    leaderboardRefreshRequested() = true;
    leaderboardRequestPending() = false;
}

// --- the share page -------------------------------------------------------------------------------

void MenuScript::DrawSharePage(bool loggedIn) {
    const int W = ScreenW();
    auto skin = GUI::skin();
    DisplayMenuRect(menuHeight(), menuWidth(), "Share");
    int backRow = 1;
    if (loggedIn) {
        int saved = skin->button.fontSize;
        skin->button.fontSize = W / 20;
        if (GUI::Button(RowRect(1), "Share Link")) {
            game_link::PlaySoundMenuItem();
            ShareHelper::ShareLink();
        }
        skin->button.fontSize = saved;
        saved = skin->button.fontSize;
        skin->button.fontSize = W / 20;
        if (GUI::Button(RowRect(2), "Feed Share")) {
            game_link::PlaySoundMenuItem();
            ShareHelper::FeedShare();
        }
        skin->button.fontSize = saved;
        backRow = 3;
    }
    if (GUI::Button(RowRect(backRow), "Back")) {
        game_link::PlaySoundMenuItem();
        currentMenu = MenuType::MainMenu;
    }
    // The confirmation of a share that went to the clipboard, under the panel for a moment.
    if (const std::string notice = ShareHelper::CurrentNotice(); !notice.empty()) {
        const float H = static_cast<float>(ScreenH());
        const int saved = skin->box.fontSize;
        skin->box.fontSize = W / 26;
        GUI::Box(Rect(W * 0.04f, H * 0.86f, W * 0.92f, H * 0.07f), notice);
        skin->box.fontSize = saved;
    }
}

// The list and the keyboard, the wheel and a gamepad: Up/Down move the focused row by one,
// PageUp/PageDown (a gamepad's shoulders) by what the list shows, Home/End to the first or last
// row, and the scroll follows so the row stays in view; the wheel scrolls the list itself. The
// first key starts from the top row in view. Runs before the list is drawn.
void MenuScript::ScrollByKeys(const std::string& boardKey, int rowCount, float rowH) {
    const engine::InputState& in = engine::Input::state();
    if (boardKey != leaderboardFocusKey) {
        leaderboardFocusKey = boardKey;
        leaderboardFocusRow = -1;
    }
    if (rowCount <= 0 || rowH <= 0) return;
    const int steps = GUI::TakeRowSteps();
    const float visibleH = leaderboardScrollRect.height;
    const int perPage = std::max(1, static_cast<int>(visibleH / rowH) - 1);
    if (in.wheel != 0) leaderboardScrollPosition.y += in.wheel * kWheelRows * rowH;
    if (steps == 0 && in.page_step == 0 && in.list_jump == 0) return;
    const float top = std::max(0.0f, leaderboardScrollPosition.y);
    const int firstInView = std::min(rowCount - 1, static_cast<int>(std::ceil(top / rowH - 0.05f)));
    const bool inView = leaderboardFocusRow >= 0 && leaderboardFocusRow < rowCount &&
                        rowH * static_cast<float>(leaderboardFocusRow) >= top - 0.5f &&
                        rowH * (static_cast<float>(leaderboardFocusRow) + 1.1f) <= top + visibleH + 0.5f;
    const int move = steps + in.page_step * perPage;
    // Without a focused row in view, the first step lands on the top row in view.
    int row = inView ? leaderboardFocusRow + move : firstInView + move - (move > 0) + (move < 0);
    if (in.list_jump < 0) row = 0;
    if (in.list_jump > 0) row = rowCount - 1;
    row = std::clamp(row, 0, rowCount - 1);
    leaderboardFocusRow = row;
    const float rowTop = rowH * static_cast<float>(row), rowBottom = rowTop + rowH * 1.1f;
    if (rowTop < leaderboardScrollPosition.y) leaderboardScrollPosition.y = rowTop;
    if (rowBottom > leaderboardScrollPosition.y + visibleH) leaderboardScrollPosition.y = rowBottom - visibleH;
}

// --- difficulty helpers -----------------------------------------------------------------------------

int MenuScript::GetDifficulty(int pMode) {
    // Board modes count from 1 and difficulties from 0, so mode 3 gives 2. An unknown mode counts
    // as Medium.
    switch (pMode) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 2;
        default: return 1;
    }
}

std::string MenuScript::GetDifficultyText(int difficulty) {
    switch (difficulty) {
        case 0: return "Easy";
        case 1: return "Medium";
        case 2: return "Hard";
        // Unlike GetDifficulty, an unknown number gives an empty text here and not "Medium".
        default: return "";
    }
}

std::string MenuScript::GetDifficultyText() { return GetDifficultyText(game_link::ControllerDifficulty()); }

int MenuScript::ModeOfDifficulty(int difficulty) {
    // The mapping stays with MainScript, so a change in its numbering reaches the boards without a
    // second table here.
    return MainScript::GetDifficultyInt(static_cast<MainScript::Difficulty>(difficulty));
}

}  // namespace driftace

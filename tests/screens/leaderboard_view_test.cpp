// The menu's scores page: its rectangles at 1080 x 1920, the rows it draws from the score
// client's cache, the fetch gate's waits and log lines, drag scrolling, and a real fetch from a
// loopback score server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/config_script.h"
#include "platform/net/http.h"
#include "platform/settings.h"
#include "scene/skins.h"
#include "scores/score.h"
#include "screens/menu_script.h"
#include "screens_harness.h"
#include "support/https_server.h"
#include "tracking/data/user.h"

namespace {

using namespace screens_test;
using driftace::LeaderboardDataWrapper;
using driftace::LeaderboardItem;
using driftace::MenuScript;
using driftace::MenuType;
using driftace::Score;
using engine::Rect;

// Its first eight characters, 4a1c0b7e, are what a board row carries as the install id. Rows with
// that value are the player's own.
constexpr const char* kInstallUid = "4a1c0b7e-2f6d-4e11-9c3a-5b8d7e6f1a20";
// Noon UTC on Thursday, 7 March 2024, in seconds since 1970. The week captions and all waiting
// times are worked out from it.
constexpr double kNow = 1709812800.0;

class ScoresPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        h = std::make_unique<Harness>();  // a new game: the menu's and the score client's fields are fresh
        MenuScript::leaderboardRefreshRequested() = false;
        Score::SetClockForTests([this] { return now; });
        driftace::InstallNativeCallbackData install;
        install.installUid = kInstallUid;
        driftace::User::setInstallCallbackData(install);
        h->Build([&](engine::Scene& s) {
            s.Create("Controller").AddComponent<FakeController>();
            menu = &s.Create("ScriptHolder").AddComponent<MenuScript>();
            menu->guiSkin = driftace::MakeMenuSkin(1080);
            menu->currentMenu = MenuType::ScoresMenu;
        });
    }
    void TearDown() override {
        h.reset();
        Score::ResetForTests();
        driftace::User::ResetForTests();
    }
    static LeaderboardItem Item(int rank, std::string name, int64_t score, std::string uid = "0badf00d") {
        LeaderboardItem i;
        i.rank = rank;
        i.userName = std::move(name);
        i.valueMajor = score;
        i.leftInstallUid = std::move(uid);
        return i;
    }
    static void Cache(const std::string& key, std::vector<LeaderboardItem> items,
                      LeaderboardDataWrapper::Status status = LeaderboardDataWrapper::Status::Success) {
        LeaderboardDataWrapper w;
        w.status = status;
        w.leaderboardResponse.emplace();
        w.leaderboardResponse->items = std::move(items);
        Score::sLeaderboardResponses()[key] = w;
    }

    double now = kNow;
    std::unique_ptr<Harness> h;
    MenuScript* menu = nullptr;
};

TEST_F(ScoresPageTest, RectanglesAtTenEightyByNineteenTwenty) {
    MenuScript::leaderboardWeeksBack() = 3;
    const auto lines = h->Frame();
    const auto boxes = Widgets(lines, "box");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(RectOf(boxes[0]), Rect(0, 0, 1080, 1920)) << "the backdrop over the run";
    EXPECT_EQ(RectOf(boxes[1]), Rect(81, 96, 918, 1728));
    EXPECT_EQ(boxes[1]["text"], "");
    const float pad = 1080 * 0.04f;
    EXPECT_FALSE(Find(lines, "button", "")) << "no unlabelled control";
    const auto* title = Find(lines, "label", "Top Scores");
    ASSERT_TRUE(title);
    EXPECT_EQ((*title)["font_size"], 90);
    EXPECT_FLOAT_EQ(RectOf(*title).y, 96 - pad / 2);
    EXPECT_FLOAT_EQ((*title)["tint"][1].get<float>(), engine::Color::Yellow().g);
    EXPECT_EQ(RectOf(*Find(lines, "button", "Weekly")), Rect(270, 290, 540, 108));
    EXPECT_EQ(RectOf(*Find(lines, "button", "<")), Rect(130, 290, 108, 108));
    EXPECT_EQ(RectOf(*Find(lines, "button", ">")), Rect(842, 290, 108, 108));
    // The week the board covers (three weeks before the one of 7 March 2024), then the list,
    // the refresh control and Back.
    const auto* week = Find(lines, "label", "12 Feb \xE2\x80\x93 18 Feb 2024");
    ASSERT_TRUE(week);
    const float rowH = RectOf(*week).height;
    EXPECT_EQ(RectOf(*week), Rect(81, 407.6f, 918, rowH));
    const auto views = Widgets(lines, "scroll_view");
    ASSERT_EQ(views.size(), 1u);
    const Rect list(91.8f, 407.6f + rowH, 918, 1647 - 16 - 108 - 16 - 407.6f - rowH);
    EXPECT_EQ(RectOf(views[0]), list);
    EXPECT_EQ(menu->leaderboardScrollRect, list);
    EXPECT_EQ(RectOf(*Find(lines, "button", "Refresh")), Rect(135, 1647 - 16 - 108, 810, 108));
    EXPECT_EQ(RectOf(*Find(lines, "button", "Back")), Rect(135, 1647, 810, 162));
}

TEST_F(ScoresPageTest, ArrowsStopAtTheEndsAndTheAllTimeBoardHasNone) {
    struct Case {
        char type;
        int weeksBack;
        bool older, newer;
        std::string caption;
        Rect typeRect;
    };
    const std::vector<Case> cases = {
        {'w', 0, true, false, "Weekly", {270, 290, 540, 108}},
        {'w', 10, false, true, "Weekly", {270, 290, 540, 108}},
        {'a', 3, false, false, "All Time", {135, 290, 810, 108}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weeksBack);
        MenuScript::leaderboardType() = c.type;
        MenuScript::leaderboardWeeksBack() = c.weeksBack;
        const auto lines = h->Frame();
        EXPECT_EQ(Find(lines, "button", "<") != nullptr, c.older);
        EXPECT_EQ(Find(lines, "button", ">") != nullptr, c.newer);
        ASSERT_TRUE(Find(lines, "button", c.caption));
        EXPECT_EQ(RectOf(*Find(lines, "button", c.caption)), c.typeRect);
    }
}

// "<" is decided on the week offset before this pass's clicks, ">" on the offset after a "<".
TEST_F(ScoresPageTest, ArrowsOfTheClickPassFollowTheDrawingOrder) {
    MenuScript::leaderboardRequestPending() = true;  // no fetch starts
    MenuScript::leaderboardType() = 'w';
    auto tap = [&](const std::vector<Json>& lines, const std::string& caption) {
        const auto c = Centre(*Find(lines, "button", caption));
        h->input->Tap(c.x, c.y);
        return h->Frame();
    };
    MenuScript::leaderboardWeeksBack() = 0;
    auto lines = h->Frame();
    ASSERT_FALSE(Find(lines, "button", ">"));
    lines = tap(lines, "<");
    EXPECT_EQ(MenuScript::leaderboardWeeksBack(), 1);
    ASSERT_TRUE(Find(lines, "button", ">"));  // in the very pass of the click
    EXPECT_EQ(RectOf(*Find(lines, "button", ">")), Rect(842, 290, 108, 108));

    MenuScript::leaderboardWeeksBack() = 10;
    lines = h->Frame();
    ASSERT_FALSE(Find(lines, "button", "<"));
    lines = tap(lines, ">");
    EXPECT_EQ(MenuScript::leaderboardWeeksBack(), 9);
    EXPECT_FALSE(Find(lines, "button", "<"));  // tested before the click
    EXPECT_TRUE(Find(h->Frame(), "button", "<"));
}

TEST_F(ScoresPageTest, TypeAndArrowClicksChangeTheSelectionAndAskForARefresh) {
    auto lines = h->Frame();
    auto tap = [&](const std::string& caption) {
        const auto c = Centre(*Find(lines, "button", caption));
        h->input->Tap(c.x, c.y);
        // The gate refuses: the board of the new selection is pending, so nothing is fetched.
        h->Frame();
        lines = h->Frame();
    };
    Cache(Score::getLeaderboardKey('w', 5, 2, 1), {}, LeaderboardDataWrapper::Status::Pending);
    tap("<");
    EXPECT_EQ(MenuScript::leaderboardWeeksBack(), 1);
    EXPECT_FALSE(MenuScript::leaderboardRequestPending());
    Cache(Score::getLeaderboardKey('a', 5, 2, 1), {}, LeaderboardDataWrapper::Status::Pending);
    tap("Weekly");
    EXPECT_EQ(MenuScript::leaderboardType(), 'a');
    // The all-time board keeps the week offset in its request and key.
    EXPECT_EQ(MenuScript::leaderboardWeeksBack(), 1);
    EXPECT_FALSE(MenuScript::leaderboardRefreshRequested());  // refused requests are dropped
}

// Each row: rank, name and score in their own columns; tied rows share their rank; the
// player's rows are yellow and carry a marker.
TEST_F(ScoresPageTest, RowsShowRanksNamesScoresAndOwnEntriesInYellow) {
    const std::string own = "4a1c0b7e";
    Cache(Score::getLeaderboardKey('w', 5, 2, 0), {Item(1, "Ann", 90), Item(2, "WWWWWWWWWWWWWWWW", 80, own),
                                                   Item(3, "", 70), Item(4, "Bo", 60), Item(4, "Cy", 60)});
    const auto lines = h->Frame();
    auto skin = driftace::MakeMenuSkin(1080);
    // Must match the font size the page uses for its rows, 1080 / 22 = 49 in whole numbers, or the
    // measured columns would differ from the drawn ones.
    skin->label.fontSize = 1080 / 22;
    // The rank column is as wide as four X, and this height is also the step from row to row.
    const auto rank = skin->label.CalcSize("XXXX");
    const float scoreW = skin->label.CalcSize("0000000").x;
    const float x0 = 91.8f, y0 = menu->leaderboardScrollRect.y;

    // Labels inside the list: rank, name, score per row.
    std::vector<Json> rows;
    // The title and the week caption are labels too. They lie above the list's top and are left
    // out by this test.
    for (const auto& l : Widgets(lines, "label"))
        if (RectOf(l).y >= y0) rows.push_back(l);
    // Five rows of three labels each. The indexes in the loop rely on it.
    ASSERT_EQ(rows.size(), 15u);
    const std::vector<std::string> ranks = {"1", "2", "3", "4", "4"};
    const std::vector<std::string> names = {"Ann", "\xE2\x96\xB6 WWWWWWWWWWWWWWWW", "anonymous", "Bo", "Cy"};
    const std::vector<std::string> scores = {"90", "80", "70", "60", "60"};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Json& r = rows[3 * i];
        const Json& n = rows[3 * i + 1];
        const Json& s = rows[3 * i + 2];
        EXPECT_EQ(r["text"], ranks[i]);
        EXPECT_EQ(n["text"], names[i]);
        EXPECT_EQ(s["text"], scores[i]);
        // Rows are one text height apart while each label is a tenth taller, so neighbouring
        // rectangles overlap slightly.
        const float y = y0 + rank.y * static_cast<float>(i);
        EXPECT_EQ(RectOf(r), Rect(x0, y, rank.x, rank.y * 1.1f));
        // The score column ends at 90 % of the list's width, 826.2 from its left edge.
        EXPECT_EQ(RectOf(s), Rect(x0 + (918 * 0.9f - scoreW), y, scoreW, rank.y * 1.1f));
        // The name keeps left of the score column, cut with an ellipsis when it is too long.
        EXPECT_LE(RectOf(n).x + RectOf(n).width, RectOf(s).x + 0.01f);
        // The "shown" entry is expected only where the drawn text differs from the full one, here
        // the long name in the second row.
        EXPECT_EQ(n.contains("shown"), i == 1) << n.dump();
        if (n.contains("shown")) {
            const std::string shown = n["shown"];
            // The ellipsis takes three bytes in UTF-8, so it has to begin three bytes before the
            // end.
            EXPECT_EQ(shown.rfind("\xE2\x80\xA6"), shown.size() - 3);
        }
        EXPECT_EQ(r["align"], "upper-left");
        EXPECT_EQ(s["align"], "upper-right");
        EXPECT_EQ(s["font_size"], 1080 / 22);
        // Yellow and white differ in blue, so this one channel tells the player's row from the
        // others.
        EXPECT_FLOAT_EQ(n["tint"][2].get<float>(), i == 1 ? engine::Color::Yellow().b : 1.0f);
    }
}

// Scores this device merged in (unranked) take their place by value; a better one replaces
// the player's older row, one the board already holds adds nothing.
TEST_F(ScoresPageTest, MergedScoresTakeTheirRankAndReplaceThePlayersOlderRow) {
    const std::string own = "4a1c0b7e";
    const int32_t U = LeaderboardItem::UNRANKED;
    struct Case {
        const char* name;
        std::vector<LeaderboardItem> items;
        std::vector<std::string> rows;  // "rank name score"
    };
    // In the first case the unranked 75 fits between 90 and 60 and takes rank 2, the player's 40
    // disappears and Bo moves to 3. A tie goes below the row already there and shares its rank.
    // The merged 50 is dropped because the same player already has 90. A player is install id and
    // name together, so Kid keeps a row beside Me.
    const Case cases[] = {
        {"a new best moves up",
         {Item(1, "Ann", 90), Item(2, "Bo", 60), Item(3, "Me", 40, own), Item(U, "Me", 75, own)},
         {"1 Ann 90", "2 Me 75", "3 Bo 60"}},
        {"a tie shares the rank",
         {Item(1, "Ann", 90), Item(2, "Bo", 60), Item(U, "Me", 60, own)},
         {"1 Ann 90", "2 Bo 60", "2 Me 60"}},
        {"known already", {Item(1, "Me", 90, own), Item(2, "Bo", 60), Item(U, "Me", 50, own)}, {"1 Me 90", "2 Bo 60"}},
        {"below everyone", {Item(1, "Ann", 90), Item(U, "Me", 5, own)}, {"1 Ann 90", "2 Me 5"}},
        {"another name of the same install is another row",
         {Item(1, "Ann", 90), Item(2, "Kid", 50, own), Item(U, "Me", 70, own)},
         {"1 Ann 90", "2 Me 70", "3 Kid 50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got;
        // ScoreRows works on the list alone, without a frame or the cache. The names come back
        // without the marker, which is added when the page draws them.
        for (const auto& row : MenuScript::ScoreRows(c.items, own))
            got.push_back(row.rank + " " + row.name + " " + row.score);
        EXPECT_EQ(got, c.rows);
    }
}

TEST_F(ScoresPageTest, NamesAreCutToSixteenCharactersNotBytesAndDrawOnOneLine) {
    Cache(Score::getLeaderboardKey('w', 5, 2, 0),
          {Item(1, "Zoë-Ångström-Øster-Ærø", 5), Item(2, "ABCDEFGHIJKLMNOPQRS", 4), Item(3, "Ann\nBo\tCy", 3)});
    const auto lines = h->Frame();
    // Sixteen characters but 20 bytes, since four letters take two bytes each. A cut at 16 bytes
    // would end after "Zoë-Ångström-".
    EXPECT_TRUE(Find(lines, "label", "Zoë-Ångström-Øst"));
    EXPECT_TRUE(Find(lines, "label", "ABCDEFGHIJKLMNOP"));
    EXPECT_TRUE(Find(lines, "label", "Ann Bo Cy")) << "a line break or tab in a name shows as a space";
}

// A row whose run the server replayed carries a tick just left of its score, on the score's line;
// the others draw as before.
TEST_F(ScoresPageTest, ACheckedRunsScoreCarriesATick) {
    LeaderboardItem checked = Item(1, "Ann", 4321);
    checked.checked = true;
    Cache(Score::getLeaderboardKey('w', 5, 2, 0), {checked, Item(2, "Bo", 60)});
    const auto lines = h->Frame();
    std::vector<Json> ticks;
    for (const auto& l : Widgets(lines, "label"))
        if (l["text"] == "\xE2\x9C\x93") ticks.push_back(l);
    ASSERT_EQ(ticks.size(), 1u);
    const auto* score = Find(lines, "label", "4321");
    ASSERT_TRUE(score);
    const engine::Rect tick = RectOf(ticks[0]), digits = RectOf(*score);
    EXPECT_EQ(tick.y, digits.y);
    EXPECT_LT(tick.x, digits.x + digits.width);
    EXPECT_TRUE(Find(lines, "label", "60"));
}

// An empty list says why: nothing fetched yet, a fetch on its way, a board without scores, a
// failed fetch; the refresh control says what a press does now.
TEST_F(ScoresPageTest, AnEmptyListSaysWhyAndTheRefreshControlWhenItCanRefresh) {
    using S = LeaderboardDataWrapper::Status;
    struct Case {
        std::optional<S> status;
        bool items;
        double secondsAgo;
        std::string message, refresh;
    };
    const Case cases[] = {
        {std::nullopt, false, 0, "Tap Refresh to load the scores", "Refresh"},
        {S::Pending, false, 0, "Loading\xE2\x80\xA6", "Loading\xE2\x80\xA6"},
        {S::Success, true, 20, "No scores yet", "Refresh in 40 s"},
        {S::Success, true, 61, "No scores yet", "Refresh"},
        {S::Failed, false, 10.5, "Could not load the scores", "Refresh in 20 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " / " + c.refresh);
        Score::sLeaderboardResponses().clear();
        if (c.status) {
            LeaderboardDataWrapper w;
            w.status = *c.status;
            w.timestampReceived = w.timestampRequest = now - c.secondsAgo;
            if (c.items) w.leaderboardResponse.emplace().items.emplace();
            Score::sLeaderboardResponses()[Score::getLeaderboardKey('w', 5, 2, 0)] = w;
        }
        const auto lines = h->Frame();
        EXPECT_TRUE(Find(lines, "label", c.message));
        EXPECT_TRUE(Find(lines, "button", c.refresh));
    }
}

TEST_F(ScoresPageTest, FetchGateWaitsAMinuteAfterSuccessAndHalfAMinuteAfterFailure) {
    using S = LeaderboardDataWrapper::Status;
    struct Case {
        std::optional<S> status;  // none: not in the cache
        double secondsAgo;
        bool ok;
        std::string log;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0, true, ""},
        {S::Pending, 500, false, ""},
        {S::Success, 20, false, "not enough time after success, retry in 40 seconds"},
        {S::Success, 59.5, false, "not enough time after success, retry in 0.5 seconds"},
        {S::Success, 60, true, ""},
        {S::Failed, 10, false, "not enough time after fail, retry in 20 seconds"},
        {S::Failed, 30, true, ""},
    };
    const std::string key = Score::getLeaderboardKey('w', 5, 2, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        Score::sLeaderboardResponses().clear();
        if (c.status) {
            LeaderboardDataWrapper w;
            w.status = *c.status;
            w.timestampReceived = w.timestampRequest = now - c.secondsAgo;
            Score::sLeaderboardResponses()[key] = w;
        }
        testing_support::LogCapture log;
        EXPECT_EQ(MenuScript::CheckOkToFetchLeaderboard(), c.ok);
        if (c.log.empty())
            EXPECT_TRUE(log.lines().empty());
        else
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.log});
    }
}

TEST_F(ScoresPageTest, RefreshingTooSoonFetchesNothingAndDropsTheRequest) {
    LeaderboardDataWrapper w;
    w.status = LeaderboardDataWrapper::Status::Success;
    w.timestampReceived = now - 20;
    Score::sLeaderboardResponses()[Score::getLeaderboardKey('w', 5, 2, 0)] = w;
    const auto lines = h->Frame();
    testing_support::LogCapture log;
    const auto c = Centre(*Find(lines, "button", "Refresh in 40 s"));
    h->input->Tap(c.x, c.y);
    h->Frame();
    EXPECT_TRUE(MenuScript::leaderboardRefreshRequested());
    h->Frame();
    EXPECT_TRUE(log.Contains("not enough time after success, retry in 40 seconds"));
    EXPECT_FALSE(MenuScript::leaderboardRequestPending());
    EXPECT_FALSE(MenuScript::leaderboardRefreshRequested());
    EXPECT_EQ(Score::sLeaderboardResponses().begin()->second.status, LeaderboardDataWrapper::Status::Success);
}

TEST_F(ScoresPageTest, DragScrollsTheListAndGoesOnOutsideIt) {
    std::vector<LeaderboardItem> items;
    for (int i = 1; i <= 28; ++i) items.push_back(Item(i, "P" + std::to_string(i), 100 - i));
    Cache(Score::getLeaderboardKey('w', 5, 2, 0), items);
    h->Frame();
    h->input->Down(540, 900);  // inside the list
    h->Frame();
    h->input->Move(540, 800);
    h->Frame();
    // The finger went up by 100, so the content follows and the position grows by 100.
    EXPECT_EQ(menu->leaderboardScrollPosition, engine::Vec2(0, 100));
    h->input->Move(540, 300);  // above the list: the drag goes on
    h->Frame();
    const float maxScroll = menu->leaderboardScrollPosition.y;
    // The whole way from 900 to 300 counts, although the last part ran above the list.
    EXPECT_EQ(maxScroll, 600);
    h->input->Up(540, 300);
    h->Frame();
    // Lifting the finger clears the drag, so the next one starts from nothing.
    EXPECT_EQ(menu->currentDrag, engine::Vec2(0, 0));
    // A drag that starts outside the list does nothing, also when the finger slides into it.
    h->input->Down(540, 200);
    h->Frame();
    h->input->Move(540, 900);
    h->Frame();
    // Where the finger went down decides: 200 lies above the list, so the move to 900 scrolls
    // nothing.
    EXPECT_EQ(menu->leaderboardScrollPosition.y, maxScroll);
    h->input->Up(540, 900);
    h->Frame();
    // The rows move with the list.
    h->input->Down(540, 900);
    h->Frame();
    // Dragging down by the same 600 brings the position back to 0 and the first row to the list's
    // top.
    h->input->Move(540, 900 + maxScroll);
    const auto lines = h->Frame();
    EXPECT_EQ(menu->leaderboardScrollPosition.y, 0);
    EXPECT_FLOAT_EQ(RectOf(*Find(lines, "label", "P1")).y, menu->leaderboardScrollRect.y);
}

// A board longer than the 28 rows of the list's minimum height scrolls down to its last row,
// the player's own merged entry, ranked below the others.
TEST_F(ScoresPageTest, ALongBoardScrollsDownToItsLastMergedRow) {
    std::vector<LeaderboardItem> items;
    for (int i = 1; i <= 60; ++i) items.push_back(Item(i, "P" + std::to_string(i), 1000 - i));
    // With 5 points against 940 or more, the merged entry becomes rank 61.
    items.push_back(Item(LeaderboardItem::UNRANKED, "Me", 5, "4a1c0b7e"));
    Cache(Score::getLeaderboardKey('w', 5, 2, 0), items);
    h->Frame();
    menu->leaderboardScrollPosition = {0, 1e6f};  // the GUI clamps it to the content
    // This frame brings the position back into range, and the next one draws with the corrected
    // value.
    h->Frame();
    const auto lines = h->Frame();
    const Rect list = menu->leaderboardScrollRect;
    const Json* me = Find(lines, "label", "\xE2\x96\xB6 Me");
    ASSERT_TRUE(me);
    EXPECT_TRUE(Find(lines, "label", "61"));
    const Rect row = RectOf(*me);
    EXPECT_GE(row.y, list.y);
    EXPECT_LE(row.y + row.height, list.y + list.height + 0.01f) << "the last row comes fully into view";
    // Less than one row of space is left under the entry. Together with the check before it, this
    // places the row at the very bottom, neither cut off nor followed by blank space.
    EXPECT_GT(row.y + row.height, list.y + list.height - row.height) << "and it is the bottom of the content";
}

// Keys (a gamepad pages with its shoulders as PageUp/PageDown) and the wheel reach every row of a long board, and the row they
// move to stays in view; Up and Down then move the row, not the focus between buttons.
TEST_F(ScoresPageTest, KeysAndTheWheelScrollTheListKeepingTheFocusedRowInView) {
    std::vector<LeaderboardItem> items;
    for (int i = 1; i <= 60; ++i) items.push_back(Item(i, "P" + std::to_string(i), 1000 - i));
    Cache(Score::getLeaderboardKey('w', 5, 2, 0), items);
    h->Frame();
    using engine::Key;
    struct Step {
        const char* what;
        std::vector<Key> keys;
        int row;  // the focused row after them (0 is the first)
    };
    const Step steps[] = {
        {"Down lands on the top row", {Key::Down}, 0},
        {"Down again", {Key::Down, Key::Down}, 2},
        {"End", {Key::End}, 59},
        {"Up from the end", {Key::Up}, 58},
        {"Home", {Key::Home}, 0},
        {"Up stops at the top", {Key::Up}, 0},
        {"PageDown", {Key::PageDown}, -1},  // a page on: checked below against the rows in view
        {"Down at the bottom", {Key::End, Key::Down}, 59},
    };
    int perPage = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        const auto focusBefore = h->engine().GetModule<engine::GuiSystem>()->focusedWidget();
        for (Key k : st.keys) {
            h->input->Press(k);
            h->Frame();
        }
        const auto lines = h->Frame();
        if (st.row >= 0) {
            EXPECT_EQ(menu->leaderboardFocusRow, st.row);
        } else {
            perPage = menu->leaderboardFocusRow;
            EXPECT_GE(perPage, 10) << "a page of a list of about 20 visible rows";
        }
        const int row = menu->leaderboardFocusRow;
        const Json* label = Find(lines, "label", "P" + std::to_string(row + 1));
        ASSERT_TRUE(label);
        const Rect r = RectOf(*label);
        const Rect list = menu->leaderboardScrollRect;
        EXPECT_GE(r.y, list.y - 0.5f);
        EXPECT_LE(r.y + r.height, list.y + list.height + 0.5f) << "the focused row is in view";
        EXPECT_EQ(h->engine().GetModule<engine::GuiSystem>()->focusedWidget(), focusBefore)
            << "the focus between buttons stays";
    }
    // The wheel scrolls the list by three rows a notch.
    h->input->Press(Key::Home);
    h->Frame();
    const float top = menu->leaderboardScrollPosition.y;
    const auto before = h->Frame();
    ASSERT_TRUE(Find(before, "label", "P1") && Find(before, "label", "P2"));
    const float rowH = RectOf(*Find(before, "label", "P2")).y - RectOf(*Find(before, "label", "P1")).y;
    h->input->Wheel(2);
    h->Frame();
    EXPECT_NEAR(menu->leaderboardScrollPosition.y - top, 6 * rowH, 1.0f);
    h->input->Wheel(-1);
    h->Frame();
    EXPECT_NEAR(menu->leaderboardScrollPosition.y - top, 3 * rowH, 1.0f);
}

// A fetch from a loopback score server fills the cache; the page draws the rows it returned.
TEST_F(ScoresPageTest, FetchesTheSelectedBoardOnceAndDrawsIt) {
    testing_support::HttpsTestServer server;
    ASSERT_TRUE(server.ok());
    server.SetResponder([](const testing_support::HttpsTestServer::Request&) {
        testing_support::HttpsTestServer::Response r;
        r.content_type = "application/json";
        r.body = R"({"g":5,"m":2,"mt":"Medium","t":"w","d":0,"tsr":1709812800,"err":0,"msg":"",)"
                 R"("i":[{"r":1,"d":1709812000,"iu":"0badf00d","v":120,"v2":0,"n":"Ann","p":1},)"
                 R"({"r":2,"d":1709812100,"iu":"4a1c0b7e","v":57,"v2":0,"n":"Me","p":1}]})";
        return r;
    });
    engine::Settings settings({{"servers", "score", engine::Settings::Type::String, server.baseUrl()}});
    engine::Settings::SetCurrent(&settings);
    h->engine().AddModule(
        std::make_shared<engine::HttpClient>(engine::HttpClient::Options{.ca_file = server.caFile()}));
    MenuScript::leaderboardRefreshRequested() = true;  // the first visit after launch
    std::vector<Json> lines;
    for (int i = 0; i < 3000 && !Find(lines, "label", "Ann"); ++i) {
        lines = h->Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine::Settings::SetCurrent(nullptr);
    ASSERT_TRUE(Find(lines, "label", "Ann"));
    EXPECT_FALSE(MenuScript::leaderboardRequestPending());
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/l.get");
    EXPECT_EQ(server.requests()[0].query(), "t=w&g=5&m=2");
    EXPECT_FLOAT_EQ((*Find(lines, "label", "\xE2\x96\xB6 Me"))["tint"][2].get<float>(), engine::Color::Yellow().b);
    EXPECT_FLOAT_EQ((*Find(lines, "label", "Ann"))["tint"][2].get<float>(), 1.0f);
}

}  // namespace

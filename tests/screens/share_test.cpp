// Sharing: the share page's flow with the desktop's social-network stand-in, the post texts and
// links, the result handlers' status texts, the Kindle check; the platform game-service bridge.
#include <gtest/gtest.h>

#include "game/config_script.h"
#include "game/main_script.h"
#include "game/social_wrapper.h"
#include "platform/game_service/game_service.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "platform/social/social_network.h"
#include "scene/skins.h"
#include "scores/score.h"
#include "screens/menu_script.h"
#include "screens/share_helper.h"
#include "screens_harness.h"

namespace {

using namespace screens_test;
using driftace::MenuScript;
using driftace::MenuType;
using driftace::ShareHelper;
using engine::Rect;

// The tests compare posted links with these strings whole, and each store has a different one, so
// a mix-up between stores shows as a failed comparison.
const char* const kGoogle = "https://play.example/store/apps/details?id=com.korvalin.driftace.free";
const char* const kAmazon = "https://amazon.example/gp/mas/dl/android?p=com.korvalin.driftace.free";
const char* const kApple = "https://apps.example/app/id123";
const char* const kImage = "https://img.example/driftace-1024x500.png";

// Supplies the "stores" entries that the share code looks up through the current settings.
// GetShareUrl is checked against the three store keys, and the posted picture against share_image.
engine::Settings StoreSettings() {
    using T = engine::Settings::Type;
    return engine::Settings({{"stores", "google", T::String, std::string(kGoogle)},
                             {"stores", "amazon", T::String, std::string(kAmazon)},
                             {"stores", "apple", T::String, std::string(kApple)},
                             {"stores", "share_image", T::String, std::string(kImage)}});
}

// Puts the static share state back to its starting values: not initialised, no notice or deadline,
// no status and no last response. The accessors return references, so the assignments change the
// state itself. An engine must be alive when this is called, since the engine holds that state.
void ResetShareState() {
    ShareHelper::FBInitialized() = false;
    ShareHelper::sNotice().clear();
    ShareHelper::sNoticeUntil() = 0;
    ShareHelper::FBShareStatus().clear();
    ShareHelper::FBShareLastResponse().clear();
}

// Fixture for the share page. Build makes a game whose scene holds the configuration, a fake
// controller, the menu and the ShareHelper component; the tests then drive it frame by frame, read
// the GUI trace and tap on what it shows. Each test calls Build itself, because the
// IncludeFacebook flag has to be chosen before the scene starts.
class ShareTest : public ::testing::Test {
protected:
    // SetCurrent takes a pointer to the fixture's own settings, so these have to stay alive for as
    // long as they are current.
    void SetUp() override { engine::Settings::SetCurrent(&settings); }
    void TearDown() override {
        // The game goes first, while the settings are still in place; only then is the current
        // pointer cleared, before the settings member itself is destroyed.
        h.reset();
        engine::Settings::SetCurrent(nullptr);
    }
    void Build(bool includeFacebook) {
        h = std::make_unique<Harness>();  // a new game: the screens' and the controller's fields are fresh
        MenuScript::leaderboardRefreshRequested() = false;
        // The builder stores raw pointers to the controller and the menu. They belong to the scene
        // and are valid only as long as this harness and its scene exist.
        h->Build([&](engine::Scene& s) {
            s.Create("Config").AddComponent<driftace::ConfigScript>().IncludeFacebook = includeFacebook;
            controller = &s.Create("Controller").AddComponent<FakeController>();
            // The fake refuses sharing by default. It is allowed here for both kinds of build, so
            // when the "Share" button is missing, the cause is IncludeFacebook and not the
            // controller.
            controller->allowShare = true;
            auto& holder = s.Create("ScriptHolder");
            menu = &holder.AddComponent<MenuScript>();
            // The skin is made for a width of 1080, the harness's default screen width. The font
            // sizes and rectangles expected below depend on the two agreeing.
            menu->guiSkin = driftace::MakeMenuSkin(1080);
            holder.AddComponent<ShareHelper>();
        });
    }
    // Looks the module up without creating it, so the result is null until the game has first used
    // the social network. SocialNetwork::Of would create it and so spoil the check that a build
    // without the network never starts one.
    engine::LocalSocialNetwork* Network() { return h->engine().GetModule<engine::LocalSocialNetwork>(); }
    // Finds the button in the given trace and queues a tap at its centre; the game sees the tap in
    // the next frame. Pass the lines of the latest frame, as the position comes from them. If the
    // caption is missing, the ASSERT records a failure but leaves only this helper, and the
    // calling test goes on.
    void Tap(const std::vector<Json>& lines, const std::string& caption) {
        const Json* b = Find(lines, "button", caption);
        ASSERT_TRUE(b) << caption;
        const auto c = Centre(*b);
        h->input->Tap(c.x, c.y);
    }

    engine::Settings settings = StoreSettings();
    std::unique_ptr<Harness> h;
    FakeController* controller = nullptr;
    MenuScript* menu = nullptr;
};

// Walks the whole path: SDK start, the Share button, login, one share of each kind, then back to
// the main menu. Answers from the network arrive in a later frame's poll, which is why the steps
// are separated by frames.
TEST_F(ShareTest, LoginThenShareLinkAndFeedPostTheStorePage) {
    testing_support::LogCapture log;
    Build(true);
    h->Frame();  // start: the SDK initialises
    h->Frame();  // its completion arrives
    EXPECT_TRUE(ShareHelper::FBInitialized());
    EXPECT_TRUE(log.Contains("OnInitCompleteCalled IsLoggedIn='False' IsInitialized='True'"));
    EXPECT_EQ(ShareHelper::FBShareLastResponse(), "Success Response: OnInitComplete Called\n");

    auto lines = h->Frame();
    Tap(lines, "Share");
    lines = h->Frame();
    EXPECT_EQ(menu->currentMenu, MenuType::ShareMenu);
    // Until the login completes the page offers only "Back", in row 1.
    lines = h->Frame();
    EXPECT_TRUE(Find(lines, "box", "Share"));
    // The login's answer needs a poll to arrive, and the page draws its share buttons only in a
    // frame after that. The spare frames leave room for both.
    h->Frames(3);
    lines = h->Frame();
    ASSERT_TRUE(ShareHelper::IsLoggedIn());
    // Widgets keeps the trace order, so the indexes below also check the order in which the page
    // draws its buttons.
    const auto buttons = Widgets(lines, "button");
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0]["text"], "Share Link");
    EXPECT_EQ(buttons[0]["font_size"], 54);
    EXPECT_EQ(buttons[1]["text"], "Feed Share");
    EXPECT_EQ(buttons[2]["text"], "Back");
    EXPECT_EQ(buttons[2]["font_size"], 67);
    // Both rectangles are centred on the 1080 x 1920 screen's width: 81 + 918 / 2 = 540 and 135 +
    // 810 / 2 = 540. The box is centred in height too, 572 + 776 / 2 = 960, and the first button
    // starts one button height below its top, 572 + 162 = 734.
    EXPECT_EQ(RectOf(*Find(lines, "box", "Share")), Rect(81, 572, 918, 776));
    EXPECT_EQ(RectOf(buttons[0]), Rect(135, 734, 810, 162));

    Tap(lines, "Share Link");
    h->Frame();
    // Set only after the frame that handled the link share. The first post therefore carries the
    // text without a number and the second one the text with 57; setting it earlier would change
    // the link's expected description.
    driftace::MainScript::sHighScore() = 57;
    lines = h->Frame();
    Tap(lines, "Feed Share");
    // One frame handles the tap and a further one leaves time for the network's answer, which sets
    // the status and response checked below.
    h->Frames(2);
    auto* net = Network();
    ASSERT_TRUE(net);
    ASSERT_EQ(net->posts().size(), 2u);
    const auto& link = net->posts()[0];
    EXPECT_EQ(link.kind, engine::SocialPost::Kind::Link);
    EXPECT_EQ(link.link, kGoogle);  // this machine is no Kindle
    EXPECT_EQ(link.title, "New High Score");
    EXPECT_EQ(link.description, "Can you beat my score in Drift Ace?");
    EXPECT_EQ(link.picture, kImage);
    const auto& feed = net->posts()[1];
    EXPECT_EQ(feed.kind, engine::SocialPost::Kind::Feed);
    EXPECT_EQ(feed.to_id, "");
    EXPECT_EQ(feed.title, "New High Score");
    EXPECT_EQ(feed.caption, "Drift Ace");
    EXPECT_EQ(feed.description, "Can you beat my score of 57 in Drift Ace?");
    EXPECT_EQ(feed.media_source, "");
    EXPECT_EQ(ShareHelper::FBShareStatus(), "Success - Check log for details");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The id that follows is left open.
    EXPECT_EQ(ShareHelper::FBShareLastResponse().rfind("Success Response:\n{\"postId\":", 0), 0u);

    lines = h->Frame();
    Tap(lines, "Back");
    h->Frame();
    EXPECT_EQ(menu->currentMenu, MenuType::MainMenu);
}

// Without store addresses a share would post an empty link and report success: both kinds are
// refused with a log line and the error status, and nothing is posted.
TEST_F(ShareTest, WithoutAStoreAddressBothSharesAreRefused) {
    using T = engine::Settings::Type;
    // The picture address stays filled in, so the refusal cannot be put down to a missing picture.
    engine::Settings empty({{"stores", "google", T::String, std::string()},
                            {"stores", "amazon", T::String, std::string()},
                            {"stores", "apple", T::String, std::string()},
                            {"stores", "share_image", T::String, std::string(kImage)}});
    // Must be current before the game is built and runs. The object is local to this test, so the
    // fixture's settings are put back at the end, before it is destroyed and before TearDown drops
    // the game.
    engine::Settings::SetCurrent(&empty);
    testing_support::LogCapture log;
    Build(true);
    h->Frames(2);
    // Both functions are static, so plain pointers to them can be looped over. The status is
    // cleared each time; otherwise the second share could pass on the text left by the first.
    for (auto share : {&ShareHelper::ShareLink, &ShareHelper::FeedShare}) {
        ShareHelper::FBShareStatus().clear();
        share();
        h->Frames(2);
        EXPECT_EQ(ShareHelper::FBShareStatus(), "Error - Check log for details");
    }
    // Nobody logs in during this test, and the network answers a share without a login with an
    // error as well. The status alone would not tell the two apart; this log line names the cause.
    EXPECT_TRUE(log.Contains("Share refused: no store address is configured"));
    // Either outcome is accepted: no network module at all, or one with no posts.
    EXPECT_TRUE(!Network() || Network()->posts().empty());
    engine::Settings::SetCurrent(&settings);
}

TEST_F(ShareTest, ABuildWithoutTheSocialNetworkNeverStartsItAndOffersOnlyBack) {
    Build(false);
    h->Frames(3);
    EXPECT_FALSE(ShareHelper::FBInitialized());
    EXPECT_FALSE(Network());
    auto lines = h->Frame();
    EXPECT_FALSE(Find(lines, "button", "Share"));
    // With no "Share" button to tap, the page is opened by setting the menu's field directly. This
    // shows that the page itself offers no share even if it is reached.
    menu->currentMenu = MenuType::ShareMenu;
    lines = h->Frame();
    const auto buttons = Widgets(lines, "button");
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0]["text"], "Back");
}

TEST_F(ShareTest, InTheWindowAShareOpensTheEscapedWebSharePage) {
    Build(true);
    h->engine().SetWindowed(true);
    // These frames start the SDK and so create the network module; without them the dereference
    // below would be of a null pointer.
    h->Frames(2);
    auto& net = *Network();
    std::vector<std::string> opened;
    net.SetUrlOpener([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    // A share needs a logged-in user, so the login gets its frames before the first share is made.
    ShareHelper::FBLogin();
    h->Frames(3);
    ShareHelper::ShareLink();
    h->Frame();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              "https://www.facebook.com/sharer/sharer.php?u=" + engine::LocalSocialNetwork::PercentEscape(kGoogle));
    // A browser that cannot be started, with no clipboard either, is an error result, not a success.
    net.SetUrlOpener([](const std::string&) { return false; });
    // Both ways out have to fail for an error result: a share whose text reached the clipboard
    // still counts as a success, even when no browser opens.
    net.SetClipboardWriter([](const std::string&) { return false; });
    ShareHelper::FeedShare();
    h->Frame();
    EXPECT_EQ(ShareHelper::FBShareStatus(), "Error - Check log for details");
    EXPECT_EQ(ShareHelper::FBShareLastResponse(),
              "Error Response:\nCould not copy the text to the clipboard nor open the web share page");
    EXPECT_EQ(net.posts().size(), 2u);  // recorded all the same
    h->engine().SetWindowed(false);
}

// The static helpers are checked without a game. A score of zero or below leaves the number out of
// the text, so nobody is challenged to beat 0 or -3.
TEST(ShareHelper, TextsLinksAndTheKindleCheck) {
    EXPECT_EQ(ShareHelper::ShareText(0), "Can you beat my score in Drift Ace?");
    EXPECT_EQ(ShareHelper::ShareText(57), "Can you beat my score of 57 in Drift Ace?");
    EXPECT_EQ(ShareHelper::ShareText(-3), "Can you beat my score in Drift Ace?");
    // The expected values fit a case-sensitive match on "Amazon K": the bare prefix is enough,
    // while another Amazon model or a lower-case "amazon" is not.
    for (auto [model, kindle] : std::vector<std::pair<std::string, bool>>{{"Amazon KFTT", true},
                                                                          {"Amazon K", true},
                                                                          {"", false},
                                                                          {"Amazon Echo", false},
                                                                          {"amazon KFTT", false},
                                                                          {"Linux PC", false}}) {
        EXPECT_EQ(ShareHelper::IsKindle(model), kindle) << model;
    }
    // These settings are local, so the current pointer is cleared again before the test ends and
    // they are destroyed.
    engine::Settings s = StoreSettings();
    engine::Settings::SetCurrent(&s);
    using P = ShareHelper::SharePlatform;
    EXPECT_EQ(ShareHelper::GetShareUrl(P::GooglePlay), kGoogle);
    EXPECT_EQ(ShareHelper::GetShareUrl(P::AppleItunes), kApple);
    EXPECT_EQ(ShareHelper::GetShareUrl(P::AmazonStore), kAmazon);
    EXPECT_EQ(ShareHelper::GetShareUrl(P::Unknown), "");
    engine::Settings::SetCurrent(nullptr);
    // The link becomes the value of one query parameter, so its own "?", "=" and "&" must be
    // escaped or they would split the outer address. A space becomes %20, not "+", "ü" becomes its
    // two UTF-8 bytes %C3%BC, and "." and "~" stay as they are.
    EXPECT_EQ(engine::LocalSocialNetwork::PercentEscape("https://a.b/c?id=x y&z=ü~"),
              "https%3A%2F%2Fa.b%2Fc%3Fid%3Dx%20y%26z%3D%C3%BC~");
}

TEST(ShareHelper, ResultHandlersSortResultsIntoStatusTexts) {
    engine::Engine game;  // holds the share state
    // One result and what the handler should make of it: the status, the stored response and the
    // second line it logs.
    struct Case {
        engine::SocialResult result;
        std::string status, response, logged;
    };
    // The rows fix the order of the checks. An error wins even when raw text is present, as in
    // "denied" with "{}". A cancelled result also carries raw text, so it has to be recognised
    // before success. With neither error nor raw text, the response and log say "Empty Response"
    // and the status is left alone.
    const std::vector<Case> cases = {
        {{"denied", "{}", false, ""}, "Error - Check log for details", "Error Response:\ndenied", "denied"},
        {{"", "{\"cancelled\":true}", true, ""},
         "Cancelled - Check log for details",
         "Cancelled Response:\n{\"cancelled\":true}",
         "{\"cancelled\":true}"},
        {{"", "", false, ""}, "before", "Empty Response\n", "Empty Response\n"},
        {{"", "{\"postId\":\"7\"}", false, ""},
         "Success - Check log for details",
         "Success Response:\n{\"postId\":\"7\"}",
         "{\"postId\":\"7\"}"},
    };
    for (const auto& c : cases) {
        // A marker that no branch writes, which makes it visible that the empty result leaves the
        // status untouched.
        ShareHelper::FBShareStatus() = "before";
        testing_support::LogCapture log;
        ShareHelper::HandleFBResult(c.result);
        EXPECT_EQ(ShareHelper::FBShareStatus(), c.status);
        EXPECT_EQ(ShareHelper::FBShareLastResponse(), c.response);
        // The capture is new in each round, so the count covers this call alone: first a dump of
        // the whole result, then the branch's own text.
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_EQ(log.lines()[0], "HandleFBResult" + c.result.ToString());
        EXPECT_EQ(log.lines()[1], c.logged);
    }
    ResetShareState();
    // A declined or failed login is logged and goes no further.
    testing_support::LogCapture log;
    // A declined login logs its raw text and a failed one its error. The comparison of the
    // complete log below also shows that neither call writes a further line.
    ShareHelper::HandleFBLoginResult({"", "{\"declined\":true}", true, ""});
    ShareHelper::HandleFBLoginResult({"no network", "", false, ""});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"{\"declined\":true}", "no network"}));
}

// Uses the local network directly, without the share page. Calls return at once and their
// callbacks run in the engine's next frame, refusals included.
TEST(LocalSocialNetwork, AnswersInTheNextPollAndRefusesOutOfOrderCalls) {
    engine::Engine e;
    // Of returns the general interface; the cast gives access to posts(), which belongs to the
    // local implementation.
    auto& net = static_cast<engine::LocalSocialNetwork&>(engine::SocialNetwork::Of(e));
    EXPECT_EQ(&engine::SocialNetwork::Of(e), &net);  // one module per engine
    std::vector<engine::SocialResult> results;
    auto keep = [&](const engine::SocialResult& r) { results.push_back(r); };
    // Both calls come too early, the login before Init and the share before a login. Each gets its
    // own error text, delivered in the order of the calls.
    net.LogInWithReadPermissions({"public_profile"}, keep);
    net.ShareLink("https://x.example/", "t", "d", "p", keep);
    EXPECT_TRUE(results.empty());  // nothing before the poll
    e.RunFrame(1.0f / 60);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].error, "The social network SDK is not initialised");
    EXPECT_EQ(results[1].error, "No user is logged in to the social network");
    EXPECT_TRUE(net.posts().empty());

    bool initialised = false;
    net.Init([&] { initialised = true; });
    // The login may follow Init without a frame in between; both are answered by the same
    // RunFrame. The answer lists the requested permissions joined by commas, all of them granted.
    net.LogInWithReadPermissions({"public_profile", "email"}, keep);
    e.RunFrame(1.0f / 60);
    EXPECT_TRUE(initialised);
    EXPECT_TRUE(net.IsLoggedIn());
    EXPECT_EQ(results.back().raw_result,
              "{\"user_id\":\"local-player\",\"granted_permissions\":\"public_profile,email\",\"declined_permissions\":"
              "\"\"}");
    net.FeedShare("", "https://x.example/a b", "n", "c", "d", "p", "", keep);
    e.RunFrame(1.0f / 60);
    // The first id is local_1 although a share was refused earlier: a refused share uses up no
    // number.
    EXPECT_EQ(results.back().raw_result, "{\"postId\":\"local_1\"}");
    ASSERT_EQ(net.posts().size(), 1u);
    EXPECT_EQ(net.posts()[0].share_page,
              "https://www.facebook.com/sharer/sharer.php?u=https%3A%2F%2Fx.example%2Fa%20b");
}

// In a window a share puts its text and link on the clipboard (the web share page takes a link
// only) and opens that page as before; the result says which went through, and the share page
// confirms a copy on screen for a moment.
TEST(LocalSocialNetwork, AWindowShareCopiesTheTextAndLinkAndOpensTheSharePage) {
    struct Case {
        bool copies, opens;
        const char* error;   // "" when the share went through
        const char* raw;     // the result's raw text after "{"postId":"local_1""
        const char* notice;  // what the screen says
    };
    // The four combinations of clipboard and browser. One working way is enough for success, and a
    // copy decides the notice whether or not the browser opens. Only when both fail is there an
    // error, and then no notice.
    const Case cases[] = {
        {true, true, "", ",\"copied\":true,\"sharePage\":true}", "Text and link copied to the clipboard"},
        {true, false, "", ",\"copied\":true,\"sharePage\":false}", "Text and link copied to the clipboard"},
        {false, true, "", ",\"copied\":false,\"sharePage\":true}", "The share page is open in your browser"},
        {false, false, "Could not copy the text to the clipboard nor open the web share page", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.copies ? "copies" : "no clipboard") + (c.opens ? ", opens" : ", no browser"));
        // Besides clearing the share state, a new engine starts the post ids again, so every round
        // can expect local_1.
        engine::Engine e;  // a fresh game: no share state of the case before
        e.SetWindowed(true);
        auto& net = static_cast<engine::LocalSocialNetwork&>(engine::SocialNetwork::Of(e));
        std::vector<std::string> copied, opened;
        // The writer records the text before it reports success or failure, and the opener below
        // does the same. That lets the checks on what was attempted hold in all four rounds.
        net.SetClipboardWriter([&](const std::string& t) {
            copied.push_back(t);
            return c.copies;
        });
        net.SetUrlOpener([&](const std::string& u) {
            opened.push_back(u);
            return c.opens;
        });
        net.Init(nullptr);
        net.LogInWithReadPermissions({"public_profile"}, nullptr);
        e.RunFrame(1.0f / 60);
        // Starts after the login, so that the captured log holds the share's lines and none from
        // the set-up.
        testing_support::LogCapture log;
        net.ShareLink(kGoogle, "New High Score", ShareHelper::ShareText(11), kImage, &ShareHelper::HandleFBResult);
        e.RunFrame(1.0f / 60);
        // The clipboard gets text and link in one string with a space between, while the opened
        // page receives the link alone.
        EXPECT_EQ(copied, std::vector<std::string>{std::string("Can you beat my score of 11 in Drift Ace? ") + kGoogle});
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].rfind("https://www.facebook.com/sharer/sharer.php?u=", 0), 0u);
        // True when the error text is not empty, which is the case only in the last row.
        if (*c.error) {
            EXPECT_EQ(ShareHelper::FBShareStatus(), "Error - Check log for details");
            EXPECT_TRUE(log.Contains(c.error));
        } else {
            const std::string raw = std::string("{\"postId\":\"local_1\"") + c.raw;
            EXPECT_EQ(ShareHelper::FBShareLastResponse(), "Success Response:\n" + raw);
            EXPECT_TRUE(log.Contains(raw)) << "the result in the log";
        }
        EXPECT_EQ(ShareHelper::CurrentNotice(), c.notice);
        if (*c.notice) {
            // A single long frame carries the clock just past the notice's end, so there is no
            // need to run some hundred short ones.
            e.RunFrame(static_cast<float>(ShareHelper::kNoticeSeconds) + 0.1f);
            EXPECT_EQ(ShareHelper::CurrentNotice(), "") << "a moment only";
        }
    }
}

// Checks how a name from the platform's game service replaces the stored one: only a successful
// sign-in brings it in, and only in memory.
TEST(SocialWrapper, PlatformNameIsUsedForThisLaunchOnlyAndReportsDoNothing) {
    EXPECT_EQ(driftace::SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_EASY, "grp.driftace.easy");
    EXPECT_EQ(driftace::SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_MEDIUM, "grp.driftace.medium");
    EXPECT_EQ(driftace::SocialWrapper::APPLE_GAMECENTER_LEADERBOARDID_HARD, "grp.driftace.hard");
    engine::Engine e;
    driftace::Score::ResetForTests();
    // The name is set both in Score and in the preferences, so the checks below can tell which of
    // the two a call changes.
    driftace::Score::SetScoreUser("Stored");
    e.prefs().SetString("DriftAce", "Stored");
    engine::GameService::Of(e).SetLocalUser(true, "Platform Player");
    // A failed sign-in keeps the stored name, even though the service already has a player name to
    // offer.
    driftace::SocialWrapper::ConfirmAuthenticated(false);
    EXPECT_EQ(driftace::Score::sScoreUser(), "Stored");
    // These three calls must leave the name alone; the check after them would show if one had
    // already taken the platform's.
    driftace::SocialWrapper::SetScoreUserFromRemoteServices();
    driftace::SocialWrapper::ReportScore(57, 2);
    driftace::SocialWrapper::ConfirmScoreReported(true);
    EXPECT_EQ(driftace::Score::sScoreUser(), "Stored");
    driftace::SocialWrapper::ConfirmAuthenticated(true);
    EXPECT_EQ(driftace::Score::sScoreUser(), "Platform Player");
    // The preferences still hold the old name, so the platform's name does not outlast this
    // launch.
    EXPECT_EQ(e.prefs().GetString("DriftAce"), "Stored");
    driftace::Score::ResetForTests();
}

}  // namespace

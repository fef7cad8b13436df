// The tracking bootstrap end to end: first start, later starts, an install event, each switch off,
// the desktop without a plug-in, and the records arriving encrypted at the message server.
#include <gtest/gtest.h>

#include <regex>

#include "platform/device.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "support/temp_dir.h"
#include "tracking/data/user.h"
#include "tracking/delivery/kept_records.h"
#include "tracking/delivery_fixture.h"
#include "tracking/fake_tools_plugin.h"
#include "tracking/reports/app_install.h"
#include "tracking/reports/app_session.h"
#include "tracking/tools.h"
#include "wire/data_helper_base.h"

using namespace driftace;
using tracking_test::FakeToolsPlugin;
using tracking_test::Str;

namespace {

// Lower-case hex in groups of 8, 4, 4, 4 and 12, which makes 36 characters with the hyphens.
const std::regex kUidPattern("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// What a test may vary about a start. The defaults describe version 1.5 with both kinds of
// tracking on, and a test names just the fields it changes.
struct ToolsSetup {
    std::string version = "1.5";
    bool library = true;
    bool engine_tracking = true;
    bool detect = false;
};

// Each test gets a new world and plug-in, but the state of Tools and the registered native classes
// belong to the process. They are cleared before and after each test so that no test sees
// another's queues or plug-in.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(world.server().ok());
        Tools::ResetForTests();
        engine::NativeBridge::ClearClasses();
        engine::NativeBridge::RegisterClass(std::string(KorvalinTools::PluginClassPath), plugin);
    }
    void TearDown() override {
        Tools::ResetForTests();
        engine::NativeBridge::ClearClasses();
    }

    // Loads a scene with a "Tools" object and runs the frame in which the component starts.
    Tools& StartTools(const ToolsSetup& setup = {}) {
        Tools* tools = nullptr;
        // The fields are set while the scene is built because the component reads them when it
        // starts, in the frame run below. Changing them through the returned reference comes too
        // late for the start.
        world.engine().BuildScene([&](engine::Scene& s) {
            tools = &s.Create("Tools").AddComponent<Tools>();
            tools->apiKey = tracking_test::kApiKey;
            tools->secret = tracking_test::kSecret;
            tools->appPackageName = "com.korvalin.driftace";
            tools->appVersionName = setup.version;
            tools->UseLibraryTracking = setup.library;
            tools->UseEngineTracking = setup.engine_tracking;
            tools->DetectApplicationPackageName = setup.detect;
        });
        world.engine().RunFrame(1.0f / 60);
        return *tools;
    }
    // A new process: class-wide state gone, the preference store kept.
    void NewProcess() {
        // Requests in flight are finished first, so that each record has been delivered or kept
        // before the queues go. A failure here ends this helper but not the calling test.
        ASSERT_TRUE(world.RunUntilIdle());
        Tools::ResetForTests();
    }
    // Texts of the records still waiting in the analytics queue, in queue order. The result is
    // also empty when there is no queue, so a test that cares about the difference checks
    // mqmAnalytics() itself.
    std::vector<std::string> HeldTexts() const {
        std::vector<std::string> out;
        if (Tools::mqmAnalytics())
            for (const auto& w : Tools::mqmAnalytics()->held()) out.push_back(w.o);
        return out;
    }
    static std::string Pref(std::string_view key) { return engine::PlayerPrefs::GetString(std::string(key)); }

    tracking_test::DeliveryWorld world;
    // The fixture holds its own share, so the recorded calls can be read even after the bridge has
    // dropped its classes.
    std::shared_ptr<FakeToolsPlugin> plugin = std::make_shared<FakeToolsPlugin>();
};

// Builds the whole install record, so the order of the fields matters as much as their values.
// Device values are read at run time because they differ between machines. Model, system and
// engine version are encoded, since a comma or an equals sign in them would otherwise look like a
// field boundary.
std::string ExpectedInstallText(const std::string& uid, const std::string& version) {
    using engine::Device;
    return "t=id,iu=" + uid + ",pn=com.korvalin.driftace,avn=" + version +
           ",pl=1,svc=1,w=" + std::to_string(Device::screenWidth()) + ",h=" + std::to_string(Device::screenHeight()) +
           ",dd=" + DataHelperBase::DoubleText(Device::dpi()) +
           ",dm=" + Strings::encodeDataValues(AppInstall::safeDeviceModel(Device::deviceModel())) +
           ",dui=" + Device::deviceUniqueIdentifier() + ",os=" + Strings::encodeDataValues(Device::operatingSystem()) +
           ",uv=" + Strings::encodeDataValues(Device::engineVersion()) + ",l=0;0;0,lg=" + Device::systemLanguage();
}

// A pattern rather than a text, because su is new for each session. The dots of the version are
// escaped ("1.5" becomes "1\.5"), or they would match any character.
std::regex SessionPattern(const std::string& uid, const std::string& version) {
    return std::regex("t=sd,iu=" + uid + ",su=[0-9a-f-]{36},pn=com\\.korvalin\\.driftace,pl=1,tz=" +
                      std::to_string(User::GetTimeZoneOffsetMin()) +
                      ",avn=" + std::regex_replace(version, std::regex("\\."), "\\.") + ",l=0;0;0");
}

TEST_F(ToolsTest, FirstStartQueuesInstallAndSessionAndDeliversThem) {
    testing_support::LogCapture log;
    StartTools();

    // Placeholder install data, its uid marked with "1" as the first character of the third group.
    const std::string stored = Pref(Tools::InstallPrefsKey);
    std::smatch m;
    // The match results point into the stored text, which therefore has to be a named string that
    // outlives them.
    ASSERT_TRUE(
        std::regex_match(stored, m, std::regex("t=i,iu=([0-9a-f-]{36}),pn=com\\.korvalin\\.driftace,ipn=null,ref=")))
        << stored;
    const std::string placeholder = m[1];
    // Index 14 follows 8 digits, a hyphen, 4 digits and another hyphen.
    EXPECT_EQ(placeholder[14], '1');
    ASSERT_TRUE(User::installCallbackData());
    EXPECT_EQ(User::getInstallUid(), placeholder);
    // The value of ref is read as the installer package and that of ipn as the referrer, so the
    // stored "ref=" gives an empty installer and "ipn=null" the word "null".
    EXPECT_EQ(User::getInstallerPackageName(), "");
    EXPECT_EQ(User::installCallbackData()->referrer, "null");

    const std::string local_uid = Pref(AppInstall::INSTALL_UID_KEY);
    EXPECT_TRUE(std::regex_match(local_uid, kUidPattern));
    // Two uids exist side by side: the local one under its own key, and the placeholder, which the
    // records carry while install data is present.
    EXPECT_NE(local_uid, placeholder);
    EXPECT_EQ(Pref(AppInstall::VERSION_NAME_KEY), "1.5");

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Callback game object set to:Tools", "no uid", "no uid, need to generate",
                                        "ProcessQueue cnt:2 p:True", "ProcessScores:false"}));
    EXPECT_EQ(plugin->methods(), (std::vector<std::string>{"addEngineData", "startSession", "setOnInstallCallback"}));
    EXPECT_EQ(plugin->calls[0].args, (std::vector<engine::NativeValue>{Str(engine::Device::deviceUniqueIdentifier()),
                                                                       Str(engine::Device::operatingSystem()),
                                                                       Str(engine::Device::engineVersion())}));
    EXPECT_EQ(plugin->calls[1].args, (std::vector<engine::NativeValue>{Str("devkey0001"), Str("devsecret0001")}));
    EXPECT_EQ(plugin->calls[2].args, (std::vector<engine::NativeValue>{Str("Tools")}));

    // Read after the single start frame, while both records still wait for their replies. The
    // texts are kept to compare with what the server receives.
    const auto texts = HeldTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], ExpectedInstallText(placeholder, "1.5"));
    EXPECT_TRUE(std::regex_match(texts[1], SessionPattern(placeholder, "1.5"))) << texts[1];
    ASSERT_TRUE(Tools::mqmDelivery());
    EXPECT_EQ(Tools::mqmDelivery()->topic(), MessageData::TopicDelivery);
    EXPECT_TRUE(Tools::mqmDelivery()->held().empty());

    // The secret never reaches the log.
    engine::Log::Line(std::string("secret ") + tracking_test::kSecret);
    EXPECT_EQ(log.lines().back(), "secret ***");

    ASSERT_TRUE(world.RunUntilIdle());
    const auto requests = world.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    // Requests arrive in queue order. The API key travels readable in the query, while the body
    // has to decrypt to exactly the text that was queued.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].target, "/msg.q?t=5004&a=devkey0001");
        EXPECT_EQ(tracking_test::DecryptRecord(requests[i].body), texts[i]);
    }
    EXPECT_TRUE(HeldTexts().empty());
}

TEST_F(ToolsTest, SecondStartInTheSameProcessQueuesNothing) {
    StartTools();
    const std::string stored = Pref(Tools::InstallPrefsKey);
    const std::string uid = Pref(AppInstall::INSTALL_UID_KEY);
    // The first two records are delivered before the second start, so an empty queue afterwards
    // shows that the start added nothing.
    ASSERT_TRUE(world.RunUntilIdle());

    testing_support::LogCapture log;
    StartTools();  // the next run's scene load
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Callback game object set to:Tools", "pv,cv:1.5,1.5",
                                                     "uid is '" + uid + "', no need to generate"}));
    EXPECT_TRUE(HeldTexts().empty());
    EXPECT_EQ(Pref(Tools::InstallPrefsKey), stored);
    // Three calls per start: the plug-in is set up again at every scene load, even though no
    // record is made.
    EXPECT_EQ(plugin->calls.size(), 6u);
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 2u);
}

TEST_F(ToolsTest, LaterRunsSendASessionAndAnUpdateWhenTheVersionChanges) {
    StartTools();
    const std::string placeholder = User::getInstallUid();
    NewProcess();

    testing_support::LogCapture log;
    StartTools();
    EXPECT_TRUE(log.Contains("pv,cv:1.5,1.5"));
    auto texts = HeldTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(std::regex_match(texts[0], SessionPattern(placeholder, "1.5"))) << texts[0];
    NewProcess();

    StartTools({.version = "1.6"});
    texts = HeldTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "t=ud,iu=" + placeholder + ",pn=com.korvalin.driftace,pl=1,avn=1.6,svc=1,os=" +
                            engine::Device::operatingSystem() + ",uv=" + engine::Device::engineVersion());
    EXPECT_TRUE(std::regex_match(texts[1], SessionPattern(placeholder, "1.6"))) << texts[1];
    // Storing the new version at once is what keeps the next launch from sending the update a
    // second time.
    EXPECT_EQ(Pref(AppInstall::VERSION_NAME_KEY), "1.6");
    NewProcess();

    StartTools({.version = "1.6"});
    EXPECT_EQ(HeldTexts().size(), 1u);  // the session only
}

TEST_F(ToolsTest, AnInstallEventReplacesTheInstallDataForEveryLaterRecord) {
    StartTools();
    ASSERT_TRUE(world.RunUntilIdle());
    // The third group starts with 4, so this uid cannot be taken for a placeholder, whose third
    // group starts with 1.
    const std::string event_uid = "5c3e8a1f-2b4d-4e6f-9a0b-1c2d3e4f5a6b";
    const std::string event =
        "t=i,iu=" + event_uid + ",pn=com.korvalin.driftace,ipn=utm%3Dads%2Cx,ref=com.android.vending";

    testing_support::LogCapture log;
    plugin->SendInstallEvent(event);
    world.engine().RunFrame(1.0f / 60);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"OnInstallCallback received"});
    // The preference keeps the event text as received, still encoded; decoding happens when it is
    // read, so "utm%3Dads%2Cx" becomes "utm=ads,x" in the referrer.
    EXPECT_EQ(Pref(Tools::InstallPrefsKey), event);
    EXPECT_EQ(User::getInstallUid(), event_uid);
    EXPECT_EQ(User::getInstallerPackageName(), "com.android.vending");
    EXPECT_EQ(User::installCallbackData()->referrer, "utm=ads,x");

    // The next run's start keeps the event's data.
    StartTools({.version = "1.7"});
    auto texts = HeldTexts();
    // The version change gives an update, but no second session is made within the same process.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("t=ud,iu=" + event_uid + ",")) << texts[0];
    EXPECT_EQ(User::getInstallUid(), event_uid);
    NewProcess();

    // And so does the next process, from the stored text.
    StartTools({.version = "1.7"});
    texts = HeldTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(std::regex_match(texts[0], SessionPattern(event_uid, "1.7"))) << texts[0];
}

TEST_F(ToolsTest, AnInstallEventThatDoesNotReadChangesNothing) {
    StartTools();
    const std::string stored = Pref(Tools::InstallPrefsKey);
    const std::string uid = User::getInstallUid();
    // The first text has no key at all, the second lacks ipn and ref, and the third has an empty
    // field. The stored text and the uid in use must both survive each of them.
    for (const char* bad : {"garbage", "t=i,iu=x,pn=y", "t=i,,iu=x"}) {
        plugin->SendInstallEvent(bad);
        world.engine().RunFrame(1.0f / 60);
        EXPECT_EQ(Pref(Tools::InstallPrefsKey), stored) << bad;
        EXPECT_EQ(User::getInstallUid(), uid) << bad;
    }
}

// Without install data getInstallUid falls back to the local uid, and both records of the first
// start carry it.
TEST_F(ToolsTest, WithLibraryTrackingOffTheRecordsCarryTheLocalUid) {
    testing_support::LogCapture log;
    StartTools({.library = false});
    EXPECT_TRUE(plugin->calls.empty());
    EXPECT_FALSE(engine::PlayerPrefs::HasKey(std::string(Tools::InstallPrefsKey)));
    EXPECT_FALSE(User::installCallbackData());
    EXPECT_FALSE(log.Contains("Callback game object set to:Tools"));
    const std::string local_uid = Pref(AppInstall::INSTALL_UID_KEY);
    EXPECT_EQ(User::getInstallUid(), local_uid);
    const auto texts = HeldTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], ExpectedInstallText(local_uid, "1.5"));
    EXPECT_TRUE(std::regex_match(texts[1], SessionPattern(local_uid, "1.5"))) << texts[1];
    NewProcess();

    // The update check runs before the install check has read the local uid.
    StartTools({.version = "1.6", .library = false});
    // Checked first because the next line takes element 0, which an empty list does not have.
    ASSERT_FALSE(HeldTexts().empty());
    EXPECT_TRUE(HeldTexts()[0].starts_with("t=ud,iu=,pn=")) << HeldTexts()[0];
}

// The two switches are independent: no queue, local uid or session is made, yet the plug-in still
// gets its three calls and the placeholder install data is stored.
TEST_F(ToolsTest, WithEngineTrackingOffNoRecordIsMade) {
    testing_support::LogCapture log;
    StartTools({.engine_tracking = false});
    EXPECT_FALSE(Tools::mqmAnalytics());
    EXPECT_FALSE(Tools::mqmDelivery());
    EXPECT_FALSE(engine::PlayerPrefs::HasKey(std::string(AppInstall::INSTALL_UID_KEY)));
    EXPECT_FALSE(AppSession::sessionInProgress());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Callback game object set to:Tools"});
    EXPECT_EQ(plugin->calls.size(), 3u);
    EXPECT_TRUE(engine::PlayerPrefs::HasKey(std::string(Tools::InstallPrefsKey)));
    // Frames run until nothing is pending, so a request that had been started would have been
    // counted by now.
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 0u);
}

TEST_F(ToolsTest, OnTheDesktopWithoutAPluginOneLineIsLoggedAndCallsAreSkipped) {
    // Undoes the registration made in SetUp, so the bridge finds no class for the plug-in.
    engine::NativeBridge::ClearClasses();
    testing_support::LogCapture log;
    StartTools();
    StartTools();
    KorvalinTools::sendScore(5, "Bob", 10, 0, 2);
    KorvalinTools::setCallbackSceneNodeName("Tools");
    size_t bridge_lines = 0;
    // Each comparison adds 0 or 1. Two starts and two direct calls all try the bridge, yet the
    // notice is logged once.
    for (const auto& line : log.lines()) bridge_lines += line.starts_with("KorvalinTools");
    EXPECT_EQ(bridge_lines, 1u);
    EXPECT_TRUE(log.Contains(
        "KorvalinTools: class com/korvalin/tools/engineplugin/ToolsWrapper not found, native calls are skipped"));
    EXPECT_TRUE(plugin->calls.empty());
    // The rest of the start runs as usual, placeholder install data included.
    EXPECT_TRUE(User::installCallbackData());
    EXPECT_EQ(User::getInstallUid()[14], '1');
}

TEST_F(ToolsTest, TheOtherPluginCallsPassTheirArgumentsInOrder) {
    KorvalinTools::sendScore(5, "Bob", int64_t{1} << 33, -1, 2);
    KorvalinTools::setCallbackSceneNodeName("Holder");
    ASSERT_EQ(plugin->calls.size(), 2u);
    EXPECT_EQ(plugin->calls[0].method, "sendScore");
    EXPECT_EQ(plugin->calls[0].args,
              (std::vector<engine::NativeValue>{int32_t{5}, Str("Bob"), int64_t{1} << 33, int64_t{-1}, int32_t{2}}));
    EXPECT_EQ(plugin->calls[1].method, "setCallbackSceneNodeName");
    EXPECT_EQ(plugin->calls[1].args, std::vector<engine::NativeValue>{Str("Holder")});
}

TEST_F(ToolsTest, RecordsTheServerRefusedGoOutAtTheNextLaunchInOrderOncePerLaunch) {
    world.server().RespondWith(500, "busy");
    StartTools();
    const auto first = HeldTexts();  // install, session
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(world.RunUntilIdle());
    // One request per record: a refused record is not tried again during this launch but is
    // written to the kept records.
    EXPECT_EQ(world.server().requestCount(), 2u);
    ASSERT_EQ(KeptRecords::Load().size(), 2u);

    // The next run's scene load: the kept records wait for the next launch.
    StartTools();
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 2u);

    NewProcess();
    // Counting starts afresh here, so the three requests below are the two kept records and this
    // launch's session. The version is unchanged, so no update joins them.
    world.server().ClearRequests();
    world.server().RespondWith(200, "1");
    StartTools();
    ASSERT_TRUE(world.RunUntilIdle());
    const auto requests = world.server().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(tracking_test::DecryptRecord(requests[0].body), first[0]);
    EXPECT_EQ(tracking_test::DecryptRecord(requests[1].body), first[1]);
    EXPECT_TRUE(tracking_test::DecryptRecord(requests[2].body).starts_with("t=sd,")) << requests[2].body;
    EXPECT_NE(tracking_test::DecryptRecord(requests[2].body), first[1]);  // this launch's own session
    EXPECT_TRUE(KeptRecords::Load().empty());
    // Once all kept records are delivered the key itself is removed, not left with an empty value.
    EXPECT_FALSE(engine::PlayerPrefs::HasKey(std::string(KeptRecords::PrefKey)));

    // Delivered records are not sent again.
    NewProcess();
    world.server().ClearRequests();
    StartTools();
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(world.server().requestCount(), 1u);
}

TEST_F(ToolsTest, AStartingSecondInstanceAfterALoadReplacesTheQueues) {
    StartTools();
    // Taken before the second start, since mqmAnalytics() gives the new queue from then on.
    const auto first_queue = Tools::mqmAnalytics();
    // No wait for idle comes before this load, so both records are still queued when their host
    // goes away.
    StartTools();
    EXPECT_NE(Tools::mqmAnalytics(), first_queue);
    EXPECT_TRUE(Tools::sTools());
    // The old queue's task ended with its host: nothing removes its records any more, and the
    // new queue does not carry them.
    ASSERT_TRUE(world.RunUntilIdle());
    EXPECT_EQ(first_queue->held().size(), 2u);
    EXPECT_TRUE(Tools::mqmAnalytics()->held().empty());
    EXPECT_LE(world.server().requestCount(), 1u);  // at most the request already on its way
}

TEST(ToolsSettings, ConfigureReadsTheTrackingKeys) {
    engine::Settings settings = tracking_test::MakeTrackingSettings();
    std::string error;
    // The two switches are given opposite values, so reading one key into the other field would
    // fail the checks below.
    ASSERT_TRUE(settings.SetFromText("tracking", "use_engine_tracking", "false", error));
    ASSERT_TRUE(settings.SetFromText("tracking", "detect_application_package_name", "true", error));
    Tools tools;
    tools.Configure(settings);
    EXPECT_EQ(tools.apiKey, "devkey0001");
    EXPECT_EQ(tools.secret, "devsecret0001");
    EXPECT_EQ(tools.appPackageName, "com.korvalin.driftace");
    EXPECT_EQ(tools.appVersionName, "1.5");
    EXPECT_TRUE(tools.UseLibraryTracking);
    EXPECT_FALSE(tools.UseEngineTracking);
    EXPECT_TRUE(tools.DetectApplicationPackageName);
}

TEST(InstallDataText, ParsingNeedsAllFourKeys) {
    const auto data = Tools::parseInstallDataString("t=i,iu=u1,pn=com.a,ipn=a%3Db,ref=store%7C1");
    ASSERT_TRUE(data);
    // The values change places on the way: ref ("store%7C1") becomes the third field as "store|1",
    // and ipn ("a%3Db") the fourth as "a=b".
    EXPECT_EQ(*data, (InstallNativeCallbackData{"u1", "com.a", "store|1", "a=b"}));
    // In turn: empty text, no ref, no ipn, no iu, and an empty field between two commas.
    for (const char* bad :
         {"", "t=i,iu=u1,pn=com.a,ipn=x", "t=i,iu=u1,pn=com.a,ref=x", "t=i,pn=a,ipn=b,ref=c", "t=i,,iu="}) {
        // A new capture for each text, so every rejection has to log a line of its own.
        testing_support::LogCapture log;
        EXPECT_FALSE(Tools::parseInstallDataString(bad)) << bad;
        EXPECT_FALSE(log.lines().empty()) << bad;
    }
}

}  // namespace

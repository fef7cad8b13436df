// Rules the records take their values by: package-name detection, the device model, the
// time-zone rounding, the location text and the reachability number.
#include <gtest/gtest.h>

#include "platform/device.h"
#include "platform/engine.h"
#include "tracking/data/user.h"
#include "tracking/reports/ad_session.h"
#include "tracking/reports/app_install.h"
#include "tracking/tools.h"
#include "tracking/utils/time_util.h"
#include "wire/record_helpers.h"

using namespace driftace;

namespace {

// The name is the text between the data folder and the files folder of the persistent path. The
// second path shows that the first data folder counts, which leaves "user/0/" in the result. With
// no files folder after it, or no data folder, the app path is returned instead. When the files
// folder comes before the data folder, as in the last case, the result is empty and not the app
// path.
TEST(PackageName, DetectedFromTheDataPath) {
    struct Case {
        std::string persistent, app, expected;
    };
    const Case cases[] = {
        {"/storage/emulated/0/Android/data/com.korvalin.driftace/files", "/data/app/base.apk", "com.korvalin.driftace"},
        {"/data/user/0/com.korvalin.driftace/files", "/data/app/base.apk", "user/0/com.korvalin.driftace"},
        {"/storage/emulated/0/Android/data/com.korvalin.driftace", "/data/app/base.apk", "/data/app/base.apk"},
        {"/home/me/.local/share/driftace", "/opt/driftace", "/opt/driftace"},
        {"/x/files/data/", "/opt/driftace", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppInstall::PackageNameFromPaths(c.persistent, c.app), c.expected) << c.persistent;
}

TEST(PackageName, TheSettingUnlessDetectionIsOn) {
    engine::Engine engine;
    Tools* tools = nullptr;
    engine.BuildScene([&](engine::Scene& s) {
        tools = &s.Create("Tools").AddComponent<Tools>();
        tools->appPackageName = "com.set.name";
        tools->UseEngineTracking = false;
        tools->UseLibraryTracking = false;
    });
    // This frame starts the component. Until a component has started, the package name comes from
    // the defaults, as the last check shows.
    engine.RunFrame(1.0f / 60);
    EXPECT_EQ(AppInstall::GetPackageNameString(), "com.set.name");
    // The data path is process-wide, so it is put back below before later tests read it.
    const std::string saved = engine::Device::persistentDataPath();
    engine::Device::SetPersistentDataPath("/storage/emulated/0/Android/data/com.found.name/files");
    // Setting the switch after the start is enough, because the name is worked out again at each
    // call.
    tools->DetectApplicationPackageName = true;
    EXPECT_EQ(AppInstall::GetPackageNameString(), "com.found.name");
    engine::Device::SetPersistentDataPath(saved);
    Tools::ResetForTests();
    EXPECT_EQ(AppInstall::GetPackageNameString(), "");  // no started component: the defaults
}

// A comma separates the fields of a record, so the model loses its commas first: "Pixel, 9=Pro"
// becomes "Pixel_ 9=Pro". The equals sign stays until serialization writes it as %3D.
TEST(DeviceModel, CommasBecomeUnderscoresThenTheRecordEscapes) {
    EXPECT_EQ(AppInstall::safeDeviceModel("Pixel, 9=Pro"), "Pixel_ 9=Pro");
    AppInstallData d;
    d.deviceModel = AppInstall::safeDeviceModel("Pixel, 9=Pro");
    EXPECT_NE(AppInstallDataHelper::SerializeData(d).find(",dm=Pixel_ 9%3DPro,"), std::string::npos);
}

// A tie goes to the even neighbour: 30.5 gives 30 but 31.5 gives 32, and -0.5 gives 0. Values a
// hair off a whole minute, such as 59.99999, settle on it.
TEST(TimeZone, MinutesRoundHalfToEven) {
    const std::pair<double, int> cases[] = {{59.99999, 60}, {30.5, 30}, {31.5, 32},         {-300, -300}, {-30.5, -30},
                                            {-31.5, -32},   {0.49, 0},  {330.0000001, 330}, {-0.5, 0},    {345.5, 346}};
    for (const auto& [minutes, rounded] : cases) EXPECT_EQ(TimeUtil::RoundOffsetMinutes(minutes), rounded) << minutes;
    EXPECT_EQ(User::GetTimeZoneOffsetMin(), TimeUtil::RoundOffsetMinutes(TimeUtil::LocalOffsetMinutes()));
}

TEST(Location, ThreeSinglePrecisionFiguresOrZeros) {
    // The desktop has no location service.
    EXPECT_EQ(User::GetLocationString(), "0;0;0");
}

// Values outside 0 to 2 count as 0, on both sides of the range.
TEST(Reachability, OnlyTheThreeKnownValues) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const auto& [value, number] : cases) EXPECT_EQ(AdSession::ReachabilityNumber(value), number) << value;
}

TEST(AdSessionRecord, FilledFromTheInstallTheAppAndTheDevice) {
    engine::Engine engine;
    Tools* tools = nullptr;
    engine.BuildScene([&](engine::Scene& s) {
        tools = &s.Create("Tools").AddComponent<Tools>();
        tools->appPackageName = "com.korvalin.driftace";
        tools->appVersionName = "1.5";
        tools->UseEngineTracking = false;
        tools->UseLibraryTracking = false;
    });
    engine.RunFrame(1.0f / 60);
    // With library tracking off there is no install data to supply a uid, so the record takes this
    // local one.
    AppInstall::sInstallUid() = "local-uid";
    AdSessionData d;
    AdSession::PopulateData(d);
    EXPECT_EQ(d.installUid, "local-uid");
    // The uid is new for each record, so its length is checked: 32 digits and 4 hyphens.
    EXPECT_EQ(d.adSessionUid.size(), 36u);
    EXPECT_EQ(d.packageName, "com.korvalin.driftace");
    EXPECT_EQ(d.appVersionName, "1.5");
    EXPECT_EQ(d.platformId, 1);
    EXPECT_EQ(d.sdkVersionCode, 1);
    EXPECT_EQ(d.internetReachability, AdSession::GetInternetReachability());
    EXPECT_EQ(d.screenWidth, engine::Device::screenWidth());
    EXPECT_EQ(d.screenDpi, static_cast<double>(engine::Device::dpi()));
    EXPECT_EQ(d.deviceModel, engine::Device::deviceModel());  // unchanged, unlike the install record
    EXPECT_EQ(d.location, "0;0;0");
    EXPECT_EQ(d.language, engine::Device::systemLanguage());
    AdSession::Create(*tools);  // fills one and keeps it nowhere
    Tools::ResetForTests();
}

TEST(Timestamp, UnixSecondsWithTheFraction) {
    const double a = TimeUtil::GetCurrentTimestamp();
    EXPECT_GT(a, 1.6e9);
    // The timestamp was read first, so the later clock reading cannot be below it unless the clock
    // is set back. This bound also rules out milliseconds.
    EXPECT_LE(a, engine::Device::unixTime());
}

}  // namespace

// Record texts byte for byte: key order, escaping per record kind, number forms, and reading back.
#include <gtest/gtest.h>

#include <cmath>

#include "wire/data/ad_records.h"
#include "wire/data/bulk_delivery_wrapper.h"
#include "wire/data/install_native_callback_data.h"
#include "wire/data/serializable_data.h"
#include "wire/record_helpers.h"

using namespace driftace;

namespace {

const std::string kUid = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b";
const std::string kSession = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// Version, model and operating system hold '=' or ',' so that escaping shows in the text. The
// location uses semicolons, which are not separators.
AppInstallData SampleInstall() {
    AppInstallData d;
    d.installUid = kUid;
    d.packageName = "com.korvalin.driftace";
    d.appVersionName = "1.5=beta";
    d.platformId = 1;
    d.sdkVersionCode = 1;
    d.screenWidth = 1080;
    d.screenHeight = 1920;
    // The nearest float to 397.565 is 397.56500244140625. Widening keeps that value, which is why
    // the expected text carries the extra digits.
    d.screenDpi = static_cast<double>(397.565f);
    d.deviceModel = "Pixel_9 a=b";
    d.deviceUniqueIdentifier = "d41d8cd98f00b204e9800998ecf8427e";
    d.operatingSystem = "Linux 6.1, x86_64";
    d.engineVersion = "DriftAce Engine 1.5";
    d.location = "51.5;-0.1275;10";
    d.language = "English";
    return d;
}

TEST(RecordText, Install) {
    // Comparing the whole text fixes the key order as well as the values. This record kind escapes
    // the operating system and the model, while spaces and semicolons stay as they are.
    EXPECT_EQ(AppInstallDataHelper::SerializeData(SampleInstall()),
              "t=id,iu=" + kUid +
                  ",pn=com.korvalin.driftace,avn=1.5%3Dbeta,pl=1,svc=1,w=1080,h=1920,dd=397.565002441406"
                  ",dm=Pixel_9 a%3Db,dui=d41d8cd98f00b204e9800998ecf8427e,os=Linux 6.1%2C x86_64"
                  ",uv=DriftAce Engine 1.5,l=51.5;-0.1275;10,lg=English");
}

TEST(RecordText, Session) {
    AppSessionData d;
    d.installUid = kUid;
    d.sessionUid = kSession;
    d.packageName = "com.a|b";
    d.platformId = 1;
    d.timeZoneOffsetMin = -300;
    d.appVersionName = "1,5";
    d.location = "1,5;2;3";  // raw in this record kind
    // The version "1,5" becomes 1%2C5, while the same comma in the location goes out as it is.
    EXPECT_EQ(AppSessionDataHelper::SerializeData(d),
              "t=sd,iu=" + kUid + ",su=" + kSession + ",pn=com.a%7Cb,pl=1,tz=-300,avn=1%2C5,l=1,5;2;3");
}

TEST(RecordText, Update) {
    AppUpdateData d;
    // An empty value keeps its key, so the text still contains "iu=" and the number of pairs does
    // not change.
    d.installUid = "";
    d.packageName = "com.korvalin.driftace";
    d.platformId = 1;
    d.appVersionName = "1.6";
    d.sdkVersionCode = 1;
    d.operatingSystem = "Linux 6.1, x86_64";  // raw in this record kind
    d.engineVersion = "E=1";
    // The comma of the operating system and the '=' of the engine version stay raw, whereas an
    // install record escapes the former. Sharing one escaping rule between the record kinds would
    // change these texts.
    EXPECT_EQ(AppUpdateDataHelper::SerializeData(d),
              "t=ud,iu=,pn=com.korvalin.driftace,pl=1,avn=1.6,svc=1,os=Linux 6.1, x86_64,uv=E=1");
}

TEST(RecordText, AdSessionHasEighteenPairsAndEscapesOnlyNames) {
    AdSessionData d;
    d.installUid = kUid;
    d.adSessionUid = kSession;
    // The package name holds the three separators '=', ',' and '|', which become %3D, %2C and %7C.
    d.packageName = "p=1,x|y";
    d.platformId = 1;
    d.sdkVersionCode = 1;
    d.internetReachability = 2;
    d.timeZoneOffsetMin = 60;
    d.appVersionName = "v|2";
    d.language = "German";
    d.location = "0;0;0";
    d.screenWidth = 720;
    d.screenHeight = 1280;
    d.screenDpi = 480;
    d.deviceModel = "Model, X";
    d.deviceUniqueIdentifier = "id";
    d.operatingSystem = "OS";
    d.engineVersion = "E";
    const std::string text = AdSessionDataHelper::SerializeData(d);
    EXPECT_EQ(text, "t=as,iu=" + kUid + ",as=" + kSession +
                        ",pn=p%3D1%2Cx%7Cy,pl=1,svc=1,ir=2,tz=60,avn=v%7C2,lg=German,l=0;0;0,w=720,h=1280,dd=480"
                        ",dm=Model, X,dui=id,os=OS,uv=E");
    // The raw comma of the model splits its pair: the text no longer reads back.
    EXPECT_FALSE(AdSessionDataHelper::DeserializeData(text));
    d.deviceModel = "Model X";
    const std::string clean = AdSessionDataHelper::SerializeData(d);
    // Seventeen commas separate eighteen pairs. The count works because no value contains a raw
    // comma any more.
    EXPECT_EQ(std::count(clean.begin(), clean.end(), ','), 17);
    EXPECT_EQ(AdSessionDataHelper::DeserializeData(clean), d);
}

TEST(RecordText, ReadersGiveBackWhatWasWritten) {
    AppInstallData install = SampleInstall();
    auto back = AppInstallDataHelper::DeserializeData(AppInstallDataHelper::SerializeData(install));
    ASSERT_TRUE(back);
    // Fifteen significant digits: the widened single-precision dpi comes back within them.
    EXPECT_NEAR(back->screenDpi, install.screenDpi, 1e-11);
    // With the one rounded field made equal, the remaining fields can be compared exactly.
    back->screenDpi = install.screenDpi;
    EXPECT_EQ(*back, install);

    AppSessionData session;
    session.installUid = kUid;
    session.sessionUid = kSession;
    session.packageName = "a=b,c|d";
    // A version made of nothing but separators comes back whole because it is escaped. The
    // location is written raw and so is given without a comma.
    session.appVersionName = "=,|";
    session.platformId = 1;
    session.timeZoneOffsetMin = 330;
    session.location = "0;0;0";
    EXPECT_EQ(AppSessionDataHelper::DeserializeData(AppSessionDataHelper::SerializeData(session)), session);

    AppUpdateData update;
    update.installUid = kUid;
    update.packageName = "x|y";
    update.appVersionName = "2=0";
    update.platformId = 1;
    update.sdkVersionCode = 1;
    // Operating system and engine version go out raw in an update record, so they hold no
    // separators here.
    update.operatingSystem = "OS";
    update.engineVersion = "E";
    EXPECT_EQ(AppUpdateDataHelper::DeserializeData(AppUpdateDataHelper::SerializeData(update)), update);
}

TEST(RecordText, ReadersRejectMissingKeysAndBadNumbers) {
    // The valid text; the refused ones below each differ from it in one place: the last key is
    // absent, a number is a letter, or a number exceeds 32 bits.
    const std::string good = "t=ud,iu=u,pn=p,pl=1,avn=v,svc=1,os=o,uv=e";
    EXPECT_TRUE(AppUpdateDataHelper::DeserializeData(good));
    EXPECT_FALSE(AppUpdateDataHelper::DeserializeData("t=ud,iu=u,pn=p,pl=1,avn=v,svc=1,os=o"));
    EXPECT_FALSE(AppUpdateDataHelper::DeserializeData("t=ud,iu=u,pn=p,pl=x,avn=v,svc=1,os=o,uv=e"));
    EXPECT_FALSE(AppUpdateDataHelper::DeserializeData("t=ud,iu=u,pn=p,pl=99999999999,avn=v,svc=1,os=o,uv=e"));
    // An empty number reads as 0.
    const auto zero = AppUpdateDataHelper::DeserializeData("t=ud,iu=u,pn=p,pl=,avn=v,svc=1,os=o,uv=e");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->platformId, 0);
    EXPECT_FALSE(AppSessionDataHelper::DeserializeData(""));
}

TEST(RecordText, InstallDataOfThePlugIn) {
    // The third field is written under "ref" and the fourth under "ipn", and "ipn" comes first in
    // the text. The value "null" is kept as ordinary text.
    const InstallNativeCallbackData fresh{kUid, "com.korvalin.driftace", "", "null"};
    EXPECT_EQ(InstallNativeCallbackDataHelper::SerializeData(fresh),
              "t=i,iu=" + kUid + ",pn=com.korvalin.driftace,ipn=null,ref=");
    const InstallNativeCallbackData odd{kUid, "com.a", "store|1", "a=b,c"};
    EXPECT_EQ(InstallNativeCallbackDataHelper::SerializeData(odd),
              "t=i,iu=" + kUid + ",pn=com.a,ipn=a%3Db%2Cc,ref=store%7C1");
    EXPECT_EQ(InstallNativeCallbackDataHelper::DeserializeData(InstallNativeCallbackDataHelper::SerializeData(odd)),
              odd);
    Notes notes;
    // The empty pair between the two commas makes the text unparsable, which adds a note. The list
    // is passed on to the next call, so a count still at 1 shows that nothing was added there.
    EXPECT_FALSE(InstallNativeCallbackDataHelper::DeserializeData("t=i,,iu=", &notes));
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_FALSE(InstallNativeCallbackDataHelper::DeserializeData("t=i,iu=u1,pn=com.a,ipn=x", &notes));
    EXPECT_EQ(notes.size(), 1u);  // a missing key is no parse error
}

TEST(NumberText, DoublesInTheGeneralForm) {
    // Values are rounded to 15 significant digits and lose trailing zeros. 0.1 + 0.2 is slightly
    // above 0.3 and prints as 0.3, leading zeros do not count as digits, and negative zero loses
    // its sign.
    const std::pair<double, std::string> cases[] = {
        {480, "480"},
        {static_cast<double>(397.565f), "397.565002441406"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0.0001, "0.0001"},
        // Plain digits down to 1e-5 itself; the exponent form starts below it.
        {0.00001, "0.00001"},
        {-0.00002, "-0.00002"},
        {0.0000123456789012345678, "0.0000123456789012346"},
        {std::nextafter(0.00001, 0.0), "0.00001"},  // rounds up to 1e-5 at 15 digits
        {0.000009, "9E-06"},
        {-0.0000012, "-1.2E-06"},
        {123456789012345.0, "123456789012345"},
        {999999999999999.9, "1E+15"},  // rounds up to 1e15 at 15 digits
        {1e15, "1E+15"},
        {-2.5e16, "-2.5E+16"},
        {1703325600.123456, "1703325600.12346"},
        {0.1 + 0.2, "0.3"},
        {-0.0, "0"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(DataHelperBase::DoubleText(value), text) << text;
        const auto back = DataHelperBase::ReadDouble(text);
        ASSERT_TRUE(back) << text;
        // Rounding to 15 digits changes a value by at most 5 parts in 1e15, half of this
        // tolerance. For zero the tolerance is zero, so it must return exactly.
        EXPECT_NEAR(*back, value, std::abs(value) * 1e-14) << text;
    }
    // A float is rounded to fewer digits than a double, so 51.50735f does not show the digits that
    // widening would add.
    EXPECT_EQ(DataHelperBase::SingleText(51.50735f), "51.50735");
    EXPECT_EQ(DataHelperBase::SingleText(-0.1275f), "-0.1275");
    EXPECT_EQ(DataHelperBase::SingleText(10.0f), "10");
    EXPECT_EQ(DataHelperBase::SingleText(0.0f), "0");
    // The exponent form starts below 1e-5, as it does for doubles.
    EXPECT_EQ(DataHelperBase::SingleText(0.00001f), "0.00001");
    EXPECT_EQ(DataHelperBase::SingleText(0.000002f), "2E-06");
    // The decimal separator is a point; a comma would also split a pair.
    EXPECT_FALSE(DataHelperBase::ReadDouble("1,5"));
    // C's strtod accepts these spellings, so they must be refused explicitly. The checks below
    // show that "NaN" and "-Infinity" are accepted as written.
    for (const char* notANumber : {"inf", "INF", "infinity", "nan", "nan(1)", "-inf"})
        EXPECT_FALSE(DataHelperBase::ReadDouble(notANumber)) << notANumber;
    EXPECT_TRUE(std::isnan(*DataHelperBase::ReadDouble("NaN")));
    EXPECT_EQ(DataHelperBase::ReadDouble("-Infinity"), -HUGE_VAL);
    EXPECT_FALSE(DataHelperBase::ReadInt32("12a"));
    // The lowest 64-bit value has no positive counterpart, so reading the digits first and
    // negating afterwards would overflow.
    EXPECT_EQ(DataHelperBase::ReadInt64("-9223372036854775808"), INT64_MIN);
}

TEST(KeyTables, TypeCodesAndCrosswiseInstallKeys) {
    EXPECT_EQ(AppInstallData::type, "id");
    EXPECT_EQ(AppSessionData::type, "sd");
    EXPECT_EQ(AppUpdateData::type, "ud");
    EXPECT_EQ(AdSessionData::type, "as");
    EXPECT_EQ(AdDisplayData::type, "aq");
    EXPECT_EQ(AdClickData::type, "cq");
    EXPECT_EQ(AdTrackData::type, "tq");
    EXPECT_EQ(InstallNativeCallbackData::type, "i");
    EXPECT_EQ(BulkDeliveryWrapper<>::type, "w");
    // These two keys decide under which name a value travels. Exchanging them would make texts
    // already written read back with the two values swapped.
    EXPECT_EQ(InstallNativeCallbackDataKeys::installerPackageName, "ref");
    EXPECT_EQ(InstallNativeCallbackDataKeys::referrer, "ipn");
    // "t=i" is also the beginning of "t=id", so a bare prefix test would take an app install
    // record for this kind.
    EXPECT_EQ(SerializableData::InstallDataTypeKey, "t=i");
    EXPECT_EQ(SerializableData::ScoreDataTypeKey, "t=r");
    // The wrapper text stores the status as a number under "s", so renumbering the values would
    // change the meaning of stored entries.
    EXPECT_EQ(static_cast<int>(BulkDeliveryWrapper<>::Status::Failed), 2);
    // The leading comma joins a pair to the one before it, which is why the first pair of a record
    // is written without this form.
    EXPECT_EQ(DataHelperBase::WrappedKey("avn"), ",avn=");
}

}  // namespace

// The records kept in the preference store until the server accepts them: their stored text, the
// cap with the oldest dropped first, and release on delivery.
#include "tracking/delivery/kept_records.h"

#include <gtest/gtest.h>

#include "platform/engine.h"
#include "platform/prefs.h"
#include "support/temp_dir.h"

using driftace::KeptRecords;

namespace {

// Each record gets a fresh uid, so two records with the same text can still be told apart and
// released separately.
KeptRecords::Wrapper Record(std::string text, double timestamp = 1709769600.25) {
    KeptRecords::Wrapper w;
    w.uid = driftace::Uuid::New();
    w.o = std::move(text);
    w.timestamp = timestamp;
    return w;
}

TEST(KeptRecords, TextsWithLineBreaksAndEscapesComeBackAsTheyWere) {
    // The second text already looks escaped: its "%0A" must come back as three characters, not as
    // a line break, so the percent sign needs escaping as well.
    const std::vector<KeptRecords::Wrapper> records = {Record("t=id,iu=x,os=Linux 6.1\n(Debian),l=0;0;0"),
                                                       Record("a%0Ab%25c%\r\n%"), Record(""),
                                                       Record("  spaces  at both ends  ", 0.5)};
    const std::string text = KeptRecords::Write(records);
    // Four records give three line breaks: they only separate records, none ends the text, and
    // those inside a record are stored escaped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    const auto back = KeptRecords::Read(text);
    ASSERT_EQ(back.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].uid, records[i].uid);
        EXPECT_EQ(back[i].o, records[i].o);
        EXPECT_DOUBLE_EQ(back[i].timestamp, records[i].timestamp);
    }
}

TEST(KeptRecords, UnreadableLinesAreDroppedWithOneLogLine) {
    testing_support::LogCapture log;
    const auto good = Record("t=sd,iu=y");
    // Write ends without a line break, so this makes five lines: a bad uid, the good record, an
    // empty line, a timestamp that is no number, and a uid alone. The empty line counts too, hence
    // four unreadable.
    const std::string text = "not-a-uid 1.0 t=sd\n" + KeptRecords::Write({good}) + "\n\n" + good.uid.ToString() +
                             " soon t=sd\n" + good.uid.ToString();
    const auto back = KeptRecords::Read(text);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].o, good.o);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kept records: 4 unreadable, dropped"});
}

TEST(KeptRecords, AtMostTwoHundredAreKeptTheOldestDroppedFirstAndDeliveryReleasesOne) {
    engine::Engine engine;
    std::vector<KeptRecords::Wrapper> all;
    for (int i = 0; i < 205; ++i) {
        all.push_back(Record("t=sd,n=" + std::to_string(i)));
        KeptRecords::Keep(all.back());
    }
    auto kept = KeptRecords::Load();
    ASSERT_EQ(kept.size(), 200u);
    // 205 records against a cap of 200 drop numbers 0 to 4, so the first one left is 5.
    EXPECT_EQ(kept.front().o, "t=sd,n=5");
    EXPECT_EQ(kept.back().o, "t=sd,n=204");

    KeptRecords::Release(all[100].uid);
    KeptRecords::Release(all[0].uid);  // dropped already: nothing changes
    kept = KeptRecords::Load();
    ASSERT_EQ(kept.size(), 199u);
    // The list starts at 5, so index 94 holds 99; with 100 released, 101 moves up to index 95 and
    // the order is otherwise unchanged.
    EXPECT_EQ(kept[94].o, "t=sd,n=99");
    EXPECT_EQ(kept[95].o, "t=sd,n=101");

    for (const auto& r : kept) KeptRecords::Release(r.uid);
    // Releasing the last record removes the key itself rather than leaving an empty text behind.
    EXPECT_FALSE(engine::PlayerPrefs::HasKey(std::string(KeptRecords::PrefKey)));
}

// 213 launches against a failing server: the install record and the update records survive the
// cap, the oldest sessions go.
TEST(KeptRecords, TheCapDropsSessionsBeforeTheInstallAndUpdateRecords) {
    engine::Engine engine;
    KeptRecords::Keep(Record("t=id,iu=a"));
    KeptRecords::Keep(Record("t=ud,iu=a,avn=1.5"));
    for (int i = 0; i < 213; ++i) KeptRecords::Keep(Record("t=sd,n=" + std::to_string(i)));
    KeptRecords::Keep(Record("t=ud,iu=a,avn=1.6"));
    const auto kept = KeptRecords::Load();
    ASSERT_EQ(kept.size(), 200u);
    EXPECT_EQ(kept[0].o, "t=id,iu=a");
    EXPECT_EQ(kept[1].o, "t=ud,iu=a,avn=1.5");
    // 1 + 1 + 213 + 1 records make 216, so 16 must go. All are sessions, 0 to 15, although the
    // install and first update records are older. Sessions 16 to 212 then fill indexes 2 to 198.
    EXPECT_EQ(kept[2].o, "t=sd,n=16");
    EXPECT_EQ(kept[198].o, "t=sd,n=212");
    EXPECT_EQ(kept[199].o, "t=ud,iu=a,avn=1.6");
}

}  // namespace

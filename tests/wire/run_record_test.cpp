// The run record's text: round trips, size, the alphabet a record text carries unescaped, and
// refusal of every broken, cut or oversized text.
#include <gtest/gtest.h>

#include "wire/run_record.h"
#include "wire/strings.h"

using driftace::DecodeRunRecord;
using driftace::EncodeRunRecord;
using driftace::RunPause;
using driftace::RunRecord;

namespace {

// A minute of play: a tap a second or so, one pause, a server's ticket.
RunRecord MinuteRun() {
    RunRecord r;
    r.simVersion = 3;
    r.seed = (uint64_t{1} << 53) - 7;
    r.seedTicket = "AbC-12_xyz.sig";
    r.installUid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    uint32_t tick = 41;
    for (int i = 0; i < 60; ++i) {
        r.tapTicks.push_back(tick);
        tick += 45 + (i * 7) % 31;
    }
    r.pauses = {{500, 1900}};
    r.score = 187;
    r.deathTick = tick + 3;
    return r;
}

TEST(RunRecord, RoundTripsEveryShape) {
    RunRecord empty;
    RunRecord oddUid = MinuteRun();
    oddUid.installUid = "0F8FAD5B-D9CB-469F-A165-70867728950E";  // upper case stays as written
    RunRecord negative;
    negative.score = -5;
    negative.tapTicks = {0, 1, UINT32_MAX};
    negative.pauses = {{0, 0}, {0, 10}, {10, UINT32_MAX}};
    negative.deathTick = UINT32_MAX;
    RunRecord bytes;
    bytes.seedTicket = std::string("\0\xff=,|%", 6);
    bytes.installUid = "not an id";
    for (const RunRecord& r : {empty, MinuteRun(), oddUid, negative, bytes}) {
        const std::string text = EncodeRunRecord(r);
        EXPECT_EQ(DecodeRunRecord(text), r) << text;
        // Nothing in it that the record text would escape or a URL would need to.
        EXPECT_EQ(driftace::Strings::encodeDataValues(text), text);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
    }
}

TEST(RunRecord, AMinuteIsAboutAHundredBytes) {
    RunRecord r = MinuteRun();
    r.seedTicket.clear();
    EXPECT_LE(EncodeRunRecord(r).size(), 150u);
}

TEST(RunRecord, RefusesCutAndAlteredTexts) {
    const std::string good = EncodeRunRecord(MinuteRun());
    for (size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(DecodeRunRecord(good.substr(0, n))) << n;
    const std::string cases[] = {
        good + "A",           // trailing bytes
        good + "AA",          // trailing bytes
        "!" + good.substr(1), // outside the alphabet
        good + "=",           // padding
        "Ag",                 // another format byte
        "AQ",                 // the format byte alone
    };
    for (const auto& text : cases) EXPECT_FALSE(DecodeRunRecord(text)) << text;
    EXPECT_FALSE(DecodeRunRecord(std::string(driftace::kRunRecordMaxText + 4, 'A')));
}

TEST(RunRecord, RefusesWhatDoesNotAscendOrOverflows) {
    auto refused = [](RunRecord r) { return !DecodeRunRecord(EncodeRunRecord(r)); };
    RunRecord r;
    r.tapTicks = {5, 5};
    EXPECT_TRUE(refused(r));
    r.tapTicks = {6, 5};
    EXPECT_TRUE(refused(r));
    r.tapTicks = {};
    r.pauses = {{10, 9}};
    EXPECT_TRUE(refused(r));
    r.pauses = {{10, 20}, {15, 30}};
    EXPECT_TRUE(refused(r));
    r.pauses = {};
    r.seed = uint64_t{1} << 53;
    EXPECT_TRUE(refused(r));
    r.seed = 0;
    r.seedTicket.assign(driftace::kRunRecordMaxField + 1, 'x');
    EXPECT_TRUE(refused(r));
    r.seedTicket.clear();
    r.tapTicks.resize(driftace::kRunRecordMaxTaps + 1);
    for (size_t i = 0; i < r.tapTicks.size(); ++i) r.tapTicks[i] = static_cast<uint32_t>(i);
    EXPECT_TRUE(refused(r));
    r.tapTicks.resize(driftace::kRunRecordMaxTaps);
    EXPECT_FALSE(refused(r));
}

}  // namespace

// The score record: its keyed hash (checked against SHA-1 computed here from the recipe), the
// record text a post carries, and the wrapper text of the stored queue, written and read back.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "wire/score_data.h"
#include "wire/seed_grant.h"

using driftace::BulkDeliveryWrapper;
using driftace::BulkDeliveryWrapperHelper;
using driftace::Notes;
using driftace::ScoreData;
using driftace::ScoreDataHelper;
using driftace::ScoreRecordOrigin;

namespace {

// Builds score records for a fixed install and credentials, recomputes their hashes with OpenSSL,
// and pins the exact text of a posted record and of a stored wrapper. The fixture's clock value
// feeds Create, so a test sets it before making a record whose day matters. Records then pass
// through the writers, and the readers must return the expected fields or refuse the text. Wrapper
// tests start from one hand-filled entry and edit its text, while the last test covers the line
// format of seed grants.
constexpr const char* kApiKey = "key-7f3a";
constexpr const char* kSecret = "s3cr3t-9b21";
constexpr const char* kInstallUid = "4a1c0b7e-2f6d-4e11-9c3a-5b8d7e6f1a20";
// 2024-03-07 00:00:00 UTC.
constexpr double kMarch7 = 1709769600.0;

// The hash of the recipe, made independently of the code under test.
std::string ExpectedHash(int game, int mode, long long major, long long minor, const std::string& name,
                         const std::string& yymmdd) {
    // The parts run together with nothing after a value: game 5, mode 2, major 10 and minor 0 give
    // "2:53:24:105:0". The name goes in raw, before any escaping.
    const std::string input = std::string("0:") + kApiKey + "1:" + kSecret + "2:" + std::to_string(game) +
                              "3:" + std::to_string(mode) + "4:" + std::to_string(major) +
                              "5:" + std::to_string(minor) + "6:" + name + "7:" + yymmdd;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    std::string hex;
    // Only the first 5 of the 20 digest bytes are kept, giving 10 characters. The hex is upper
    // case and zero-padded, so a byte 0x0A becomes "0A"; b holds two digits and the terminator.
    for (int i = 0; i < 5; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", digest[i]);
        hex += b;
    }
    return hex;
}

// Records made by one install under one pair of credentials, at the time `now`.
class ScoreDataTest : public ::testing::Test {
protected:
    // Reads now at the moment of the call, so assigning it between two calls can date the two
    // records differently.
    ScoreData Create(int game, const std::string& name, long long major, long long minor, int mode) const {
        return ScoreDataHelper::CreateScoreData(game, name, major, minor, mode,
                                                ScoreRecordOrigin{kApiKey, kSecret, kInstallUid, now});
    }
    // Noon UTC, so a record made without touching this is hashed under 240307. Each test gets a
    // fresh fixture, and a changed value does not reach the next one.
    double now = kMarch7 + 12 * 3600;
};

// One score with its name in both forms. The raw form goes into the hash and the escaped one into
// the text: "a=b,c|d" is hashed as it stands but written as "a%3Db%2Cc%7Cd".
struct HashCase {
    const char* label;
    int game, mode;
    long long major, minor;
    std::string name;
    std::string nameInText;  // as the record text writes it
};

TEST_F(ScoreDataTest, RecordHashAndTextFollowTheRecipe) {
    const HashCase cases[] = {
        {"plain", 5, 2, 123, 0, "Bob", "Bob"},
        {"absent name", 5, 2, 40, 0, "", ""},
        {"negative score", 5, 3, -42, -7, "Neg", "Neg"},
        {"special characters", 5, 1, 9, 0, "a=b,c|d", "a%3Db%2Cc%7Cd"},
        {"percent and non-ASCII kept", 7, 2, 2147483647, 0, "50% Zoë;", "50% Zoë;"},
    };
    now = kMarch7 + 3600;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScoreData d = Create(c.game, c.name, c.major, c.minor, c.mode);
        const std::string hash = ExpectedHash(c.game, c.mode, c.major, c.minor, c.name, "240307");
        EXPECT_EQ(d.hash, hash);
        EXPECT_EQ(d.installUid, kInstallUid);
        EXPECT_EQ(d.platform, 1);
        EXPECT_EQ(ScoreDataHelper::SerializeScoreData(d),
                  "t=r,n=" + c.nameInText + ",iu=" + kInstallUid + ",g=" + std::to_string(c.game) +
                      ",m=" + std::to_string(c.mode) + ",v=" + std::to_string(c.major) +
                      ",v2=" + std::to_string(c.minor) + ",h=" + hash + ",p=1");
    }
}

TEST_F(ScoreDataTest, HashDateIsTheUtcDayOfCreation) {
    // Each time sits at or beside a midnight: a millisecond before it still belongs to the ending
    // day, the exact second opens the new one. The later cases cover the turn of a year and the
    // leap day of 2000, whose year is written "00".
    struct {
        double at;
        const char* day;
    } cases[] = {
        {kMarch7 - 0.001, "240306"}, {kMarch7, "240307"},      {kMarch7 + 86399.9, "240307"},
        {1704067199.5, "231231"},    {1704067200.0, "240101"}, {951782400.0, "000229"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        now = c.at;
        EXPECT_EQ(ScoreDataHelper::DateText(c.at), c.day);
        EXPECT_EQ(Create(5, "Bob", 10, 0, 2).hash, ExpectedHash(5, 2, 10, 0, "Bob", c.day));
    }
    // The same score made one second apart, on either side of midnight, gets two hashes, because
    // the day is part of the input.
    now = kMarch7 - 0.5;
    const ScoreData before = Create(5, "Bob", 10, 0, 2);
    now = kMarch7 + 0.5;
    const ScoreData after = Create(5, "Bob", 10, 0, 2);
    EXPECT_NE(before.hash, after.hash);
}

TEST_F(ScoreDataTest, AReceiverChecksTheHashForTheDaysItAccepts) {
    now = kMarch7 + 3600;
    const ScoreData d = Create(5, "Bob", 10, 0, 2);
    const std::string made = ScoreDataHelper::DateText(now);
    // The record's text holds no day, so whoever checks a hash has to supply one and repeat the
    // computation for each day it accepts.
    EXPECT_EQ(ScoreDataHelper::ComputeHash(d, kApiKey, kSecret, made), d.hash);
    EXPECT_EQ(ScoreDataHelper::HashInput(d, kApiKey, kSecret, made),
              std::string("0:") + kApiKey + "1:" + kSecret + "2:53:24:105:06:Bob7:240307");
    EXPECT_NE(ScoreDataHelper::ComputeHash(d, kApiKey, "other secret", made), d.hash);
    EXPECT_NE(ScoreDataHelper::ComputeHash(d, kApiKey, kSecret, ScoreDataHelper::DateText(now + 86400)), d.hash);
    // The major value changes while the old hash stays in the record, so recomputing over 11 no
    // longer matches the hash made over 10.
    ScoreData forged = d;
    forged.valueMajor = 11;
    EXPECT_NE(ScoreDataHelper::ComputeHash(forged, kApiKey, kSecret, made), d.hash);
    // What a post carries reads back with the same hash input.
    const auto posted = ScoreDataHelper::DeserializeScoreData(ScoreDataHelper::SerializeScoreData(d));
    ASSERT_TRUE(posted);
    EXPECT_EQ(ScoreDataHelper::ComputeHash(*posted, kApiKey, kSecret, made), d.hash);
}

// A filled entry whose texts can be written out by hand. The hash is a fixed string, not computed
// from the fields, and still reads back, so the wrapper reader does not verify it. Status keeps
// its default, which is written as s=0.
BulkDeliveryWrapper<ScoreData> Wrapper(const std::string& name) {
    BulkDeliveryWrapper<ScoreData> w;
    w.uid = *driftace::Uuid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    w.timestamp = 1709769600.25;
    w.o.game = 5;
    w.o.mode = 2;
    w.o.valueMajor = 123;
    w.o.valueMinor = 0;
    w.o.installUid = kInstallUid;
    w.o.userName = name;
    w.o.hash = "0123456789";
    w.o.platform = 1;
    return w;
}

TEST_F(ScoreDataTest, WrapperTextEscapesTheRecordAsAWhole) {
    // The outer pairs stay plain while the record inside o has its "=" and "," turned into "%3D"
    // and "%2C", so splitting the wrapper at commas yields o as one piece.
    const std::string tail =
        std::string("%2Ciu%3D") + kInstallUid + "%2Cg%3D5%2Cm%3D2%2Cv%3D123%2Cv2%3D0%2Ch%3D0123456789%2Cp%3D1";
    const std::string head = "t=w,u=0f8fad5b-d9cb-469f-a165-70867728950e,s=0,p=1709769600.25,o=t%3Dr%2Cn%3D";
    EXPECT_EQ(BulkDeliveryWrapperHelper::SerializeWithScoreData(Wrapper("Bob")), head + "Bob" + tail);
    // The name's own escapes pass through the second escaping unchanged.
    EXPECT_EQ(BulkDeliveryWrapperHelper::SerializeWithScoreData(Wrapper("x=y,z|w")), head + "x%3Dy%2Cz%7Cw" + tail);
}

TEST_F(ScoreDataTest, WrapperReadsBackWholeEvenForNamesWithSeparators) {
    // In the stored text an escaped comma from a name looks just like one that divides the record.
    // "x,iu=y" unescapes to "n=x,iu=y,iu=4a1c...", so the reader has to find the real end of the
    // name among two iu pairs.
    for (const char* name : {"Bob", "", "a=b", "a,b", "a|b", "=,|", "x,iu=y", "t=r,n=z", "n=,iu=,g=1"}) {
        SCOPED_TRACE(name);
        auto w = Wrapper(name);
        w.status = driftace::BulkDeliveryWrapperStatus::Failed;
        // Ten digits before the point leave room for five after it, so this fraction is stored as
        // .12346.
        w.timestamp = 1709769600.123456789;
        auto back =
            BulkDeliveryWrapperHelper::DeserializeWithScoreData(BulkDeliveryWrapperHelper::SerializeWithScoreData(w));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->uid, w.uid);
        EXPECT_EQ(back->status, w.status);
        EXPECT_DOUBLE_EQ(back->timestamp, 1709769600.12346);  // 15 significant digits
        EXPECT_EQ(back->o, w.o);
    }
}

// A record whose pairs come in another order (another writer) reads by its keys; a name that
// breaks the clean split still reads whole by the name rule.
TEST_F(ScoreDataTest, WrapperRecordsReadByKeysInAnyOrder) {
    const std::string head = "t=w,u=0f8fad5b-d9cb-469f-a165-70867728950e,s=0,p=1709769600.25,o=";
    const std::string iu = std::string("iu%3D") + kInstallUid;
    struct Case {
        std::string record;  // escaped as the wrapper holds it
        std::string name;
    };
    // Where the split is clean, position does not matter: the second record starts with p, ends
    // with t and has an empty name. The third has no t pair and is still accepted.
    const Case cases[] = {
        {"t%3Dr%2Cn%3DOrd%2Cg%3D5%2Cm%3D2%2Cv%3D123%2Cv2%3D0%2Ch%3D0123456789%2Cp%3D1%2C" + iu, "Ord"},
        {"p%3D1%2Cv%3D123%2C" + iu + "%2Cg%3D5%2Cv2%3D0%2Cm%3D2%2Ch%3D0123456789%2Cn%3D%2Ct%3Dr", ""},
        {"g%3D5%2Cm%3D2%2Cv%3D123%2Cv2%3D0%2Ch%3D0123456789%2Cp%3D1%2Cn%3DNoType%2C" + iu, "NoType"},
        // "a,b=c" breaks the clean split; the layout of our writer gives the name back whole.
        {"t%3Dr%2Cn%3Da%2Cb%3Dc%2C" + iu + "%2Cg%3D5%2Cm%3D2%2Cv%3D123%2Cv2%3D0%2Ch%3D0123456789%2Cp%3D1", "a,b=c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        auto w = BulkDeliveryWrapperHelper::DeserializeWithScoreData(head + c.record);
        ASSERT_TRUE(w.has_value());
        // The records all hold Wrapper's field values, so only the name varies, and whole-record
        // equality shows that no value landed in another field.
        auto expected = Wrapper(c.name).o;
        EXPECT_EQ(w->o, expected);
    }
}

TEST_F(ScoreDataTest, UnreadableWrapperTexts) {
    Notes notes;
    const std::string good = BulkDeliveryWrapperHelper::SerializeWithScoreData(Wrapper("Bob"));
    // Edits the first occurrence only. If the text sought is gone, find gives npos and
    // std::string::replace throws, so a changed format fails the test instead of leaving the good
    // text unedited.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // Damage to the time, to a field of the record or to the o key refuses the whole entry, as
    // does a trailing comma. An empty p is as unreadable as a word in its place.
    for (const std::string& bad :
         {std::string(), std::string("garbage"), good + ",", replace(",p=1709769600.25", ""),
          replace("p=1709769600.25", "p=soon"), replace("p=1709769600.25", "p="), replace("%2Cv%3D123", "%2Cv%3Dmany"),
          replace("%2Ch%3D0123456789", ""), replace("o=", "x=")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(BulkDeliveryWrapperHelper::DeserializeWithScoreData(bad, &notes).has_value());
    }
    // One list collects notes from all the texts above. This message goes with entries that are
    // kept under the empty id, so a refused text must not leave it.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "There was an error parsing dbw"), 0);
}

TEST_F(ScoreDataTest, BadIdOrStatusKeepsTheEntryWithTheEmptyId) {
    const std::string good = BulkDeliveryWrapperHelper::SerializeWithScoreData(Wrapper("Bob"));
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // A missing id counts as a bad one. With "s=x" the id itself is intact, yet it is dropped too:
    // id and status fall back together while the record is kept.
    for (const std::string& text : {replace("u=0f8fad5b-d9cb-469f-a165-70867728950e", "u=nope"),
                                    replace("u=0f8fad5b-d9cb-469f-a165-70867728950e,", ""), replace("s=0", "s=x")}) {
        SCOPED_TRACE(text);
        // Fresh for each text, so the comparison below demands exactly one note per damaged entry.
        Notes notes;
        auto w = BulkDeliveryWrapperHelper::DeserializeWithScoreData(text, &notes);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(w->uid, driftace::Uuid());
        EXPECT_EQ(w->status, driftace::BulkDeliveryWrapperStatus::Pending);
        EXPECT_EQ(w->o.userName, "Bob");
        EXPECT_EQ(notes, std::vector<std::string>{"There was an error parsing dbw"});
    }
}

TEST_F(ScoreDataTest, PlainRecordReaderNeedsEveryKey) {
    const ScoreData d = Wrapper("Bo%2Cb").o;  // raw "%2C" in a name reads back as ","
    // The writer leaves % alone, so the literal "%2C" looks just like an escaped comma and is
    // decoded. This name does not come back as it went in.
    auto back = ScoreDataHelper::DeserializeScoreData(ScoreDataHelper::SerializeScoreData(d));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->userName, "Bo,b");
    // In turn: p missing, m present but empty, and a v beyond the range of long long, which is
    // refused rather than clamped.
    EXPECT_FALSE(ScoreDataHelper::DeserializeScoreData("t=r,n=Bob,iu=x,g=5,m=2,v=1,v2=0,h=AA").has_value());
    EXPECT_FALSE(ScoreDataHelper::DeserializeScoreData("t=r,n=Bob,iu=x,g=5,m=,v=1,v2=0,h=AA,p=1").has_value());
    EXPECT_FALSE(ScoreDataHelper::DeserializeScoreData("t=r,n=Bob,iu=x,g=5,m=2,v=99999999999999999999,v2=0,h=AA,p=1")
                     .has_value());
    // The t pair may be left out, unlike p above.
    EXPECT_TRUE(ScoreDataHelper::DeserializeScoreData("n=Bob,iu=x,g=5,m=2,v=1,v2=0,h=AA,p=1").has_value());
}

// A run record rides as one added pair after the record's own: the pairs before it and the hash
// are those of the same record without one, a reader that skips unknown keys reads the same
// score, and the record comes back byte for byte from the post text and from the stored wrapper.
TEST_F(ScoreDataTest, RunRecordIsOneAddedPairOutsideTheHash) {
    // The length is given because the first byte is zero: built from the pointer alone, the string
    // would be empty.
    const std::string binary("\x00\x01\xff=,|&%%3D\n", 12);
    // Unlike a name, a run record of "100%3D" must come back as those six characters and not as
    // "100=", so its own % has to survive the reader's unescaping.
    for (const std::string& rr : {std::string("AQID-x.y~z"), std::string("a=b,c|d&e"), std::string("100%3D"), binary}) {
        SCOPED_TRACE(rr);
        ScoreData plain = Create(5, "x=y,z", 123, 4, 2);
        ScoreData with = plain;
        with.runRecord = rr;
        const std::string text = ScoreDataHelper::SerializeScoreData(with);
        const std::string plainText = ScoreDataHelper::SerializeScoreData(plain);
        ASSERT_TRUE(text.starts_with(plainText + ",rr="));
        // Skips the four characters of ",rr=". What remains may hold no bare separator, since a
        // comma there would end the pair early.
        const std::string value = text.substr(plainText.size() + 4);
        EXPECT_EQ(value.find_first_of("=,|&"), std::string::npos);
        // The fixture's default noon gives the day used here. Equal hashes show that the run
        // record is not part of the input.
        EXPECT_EQ(ScoreDataHelper::ComputeHash(with, kApiKey, kSecret, "240307"), plain.hash);

        auto posted = ScoreDataHelper::DeserializeScoreData(text);
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->runRecord, rr);
        posted->runRecord.clear();
        EXPECT_EQ(*posted, plain);

        // This name ends in the same ",iu=" that follows it in the record, so finding the end of
        // the name and reading the added pair are tried together.
        auto w = Wrapper("n=,iu=");
        w.o.runRecord = rr;
        const std::string stored = BulkDeliveryWrapperHelper::SerializeWithScoreData(w);
        auto back = BulkDeliveryWrapperHelper::DeserializeWithScoreData(stored);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->o, w.o);
        // The payload is the record without it, so a store that predates run records reads the
        // score; an entry written before them reads with none.
        auto old = w;
        old.o.runRecord.clear();
        const std::string oldText = BulkDeliveryWrapperHelper::SerializeWithScoreData(old);
        // The comma and "=" around rr are plain, so here it is a pair of the wrapper after o, not
        // a pair inside the escaped record.
        EXPECT_TRUE(stored.starts_with(oldText + ",rr="));
        auto oldBack = BulkDeliveryWrapperHelper::DeserializeWithScoreData(oldText);
        ASSERT_TRUE(oldBack);
        EXPECT_EQ(oldBack->o, old.o);
    }
}

TEST(SeedGrantText, GrantsReadBackAndBadLinesAreSkipped) {
    using driftace::SeedGrant;
    using driftace::SeedGrantText;
    // The second seed, 2^53 - 1, is the largest accepted, one below the first refused line further
    // down.
    const std::vector<SeedGrant> grants = {{1, "1.2.3.abc", 600}, {(uint64_t{1} << 53) - 1, "Z-9", 0.5}};
    EXPECT_EQ(SeedGrantText::Read(SeedGrantText::Write(grants), 10), grants);
    // The second argument caps how many grants are returned, here one of two.
    EXPECT_EQ(SeedGrantText::Read(SeedGrantText::Write(grants), 1).size(), 1u);
    // Refused are an s that is negative, empty or followed by a letter, a t that is empty or holds
    // % or a space, and a v that is zero, negative, not a number or missing. Each bad line is
    // dropped alone, so the last line is still reached, and its "\r" does not spoil the 60.
    const std::string bad =
        "s=9007199254740992,t=a,v=1\n"  // seed at the limit
        "s=-1,t=a,v=1\ns=1x,t=a,v=1\ns=,t=a,v=1\n"
        "s=1,t=,v=1\ns=1,t=a%2C,v=1\ns=1,t=a b,v=1\n"
        "s=1,t=a,v=0\ns=1,t=a,v=-3\ns=1,t=a,v=nan\ns=1,t=a\nnonsense\n\n"
        "s=7,t=ok,v=60\r\n";
    EXPECT_EQ(SeedGrantText::Read(bad, 10), (std::vector<SeedGrant>{{7, "ok", 60}}));
    EXPECT_TRUE(SeedGrantText::Read(std::string(300, 'x'), 10).empty());
}

}  // namespace

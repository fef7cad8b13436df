// The board JSON: the reader the game uses on the score server's answers, and the writer that a
// server answers with, read back by the same reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/leaderboard.h"

using driftace::LeaderboardItem;
using driftace::LeaderboardResponse;
using driftace::LeaderboardResponseHelper;
using ReadError = LeaderboardResponseHelper::ReadError;

namespace {

// --- reading --------------------------------------------------------------------------------

TEST(LeaderboardJson, NumbersReadFromNumbersOrStrings) {
    // The value 9000000000 does not fit in 32 bits, so "v" has to be read as a 64-bit number, and
    // the negative "v2" shows that signs are kept.
    const std::string asNumbers = R"({"g":5,"m":2,"mt":"Medium","t":"w","d":0,"tsr":1709769600.5,"err":0,"msg":"ok",
        "i":[{"r":1,"d":1709769000.25,"iu":"4a1c0b7e","v":9000000000,"v2":-3,"n":"Ann","p":1},
             {"r":2,"d":1709768000,"iu":"deadbeef","v":12,"v2":0,"n":"Bob","p":2}]})";
    // The same board with its numbers quoted, except for one bare "r":2 in the second row: the two
    // forms may be mixed within one body.
    const std::string asStrings =
        R"({"g":"5","m":"2","mt":"Medium","t":"w","d":"0","tsr":"1709769600.5","err":"0","msg":"ok",
        "i":[{"r":"1","d":"1709769000.25","iu":"4a1c0b7e","v":"9000000000","v2":"-3","n":"Ann","p":"1"},
             {"r":2,"d":"1709768000","iu":"deadbeef","v":"12","v2":"0","n":"Bob","p":"2"}]})";
    auto a = LeaderboardResponseHelper::TryReadFromJson(asNumbers);
    auto b = LeaderboardResponseHelper::TryReadFromJson(asStrings);
    ASSERT_TRUE(a && b);
    // Equality alone would also hold if both forms were misread in the same way, so the fields are
    // checked against literal values as well.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->gameId, 5);
    EXPECT_EQ(a->modeId, 2);
    EXPECT_EQ(a->modeText, "Medium");
    EXPECT_EQ(a->type, u'w');
    EXPECT_DOUBLE_EQ(a->timestampResponse, 1709769600.5);
    EXPECT_EQ(a->message, "ok");
    ASSERT_TRUE(a->items && a->items->size() == 2);
    EXPECT_EQ(a->items->at(0), (LeaderboardItem{1, 1709769000.25, "4a1c0b7e", 9000000000, -3, "Ann", 1}));
    EXPECT_EQ(a->items->at(1).userName, "Bob");
}

TEST(LeaderboardJson, MissingKeysReadAsZeroOrEmpty) {
    // "t" is the one key that cannot be left out: a body without it is refused as malformed, as
    // the cases of the next test show.
    auto b = LeaderboardResponseHelper::TryReadFromJson(R"({"t":"a","err":7,"msg":"no board"})");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, u'a');
    EXPECT_EQ(b->error, 7);
    EXPECT_FALSE(b->items.has_value());  // a board without "i" has no list at all
    EXPECT_EQ(b->modeId, 0);
    EXPECT_EQ(b->modeText, "");
    // "é" takes two bytes in UTF-8 but a single 16-bit unit, so it counts as one character for the
    // type. The empty row object is still a row, with each field at its default.
    auto e = LeaderboardResponseHelper::TryReadFromJson(R"({"t":"é","i":[{}]})");
    ASSERT_TRUE(e && e->items);
    EXPECT_EQ(e->type, u'\u00e9');
    EXPECT_EQ(e->items->at(0), LeaderboardItem{});
}

TEST(LeaderboardJson, BodiesThatGiveNoBoard) {
    // NoDocument covers an empty or blank body and a lone scalar or null; text that does not
    // parse, a top-level array and a bad field are Malformed. Integer fields take integer notation
    // only, so 2.0 and 1e3 are refused although their values are whole. Range counts too:
    // 3000000000 exceeds the 32-bit maximum of 2147483647, and the twenty nines exceed 64 bits.
    // One bad row refuses the whole board.
    struct {
        const char* body;
        ReadError why;
    } cases[] = {
        {"", ReadError::NoDocument},
        {" \r\n", ReadError::NoDocument},
        {"1", ReadError::NoDocument},
        {"\"w\"", ReadError::NoDocument},
        {"null", ReadError::NoDocument},
        {"<html>busy</html>", ReadError::Malformed},
        {R"({"t":"w",)", ReadError::Malformed},
        {R"([{"t":"w"}])", ReadError::Malformed},
        {R"({"m":2})", ReadError::Malformed},
        {R"({"t":""})", ReadError::Malformed},
        {R"({"t":"ww"})", ReadError::Malformed},
        {R"({"t":"😀"})", ReadError::Malformed},  // beyond 16 bits
        {R"({"t":"w","m":"two"})", ReadError::Malformed},
        {R"({"t":"w","m":" 2"})", ReadError::Malformed},
        {R"({"t":"w","m":2.5})", ReadError::Malformed},
        {R"({"t":"w","m":2.0})", ReadError::Malformed},
        {R"({"t":"w","i":[{"v":1e3}]})", ReadError::Malformed},
        {R"({"t":"w","m":3000000000})", ReadError::Malformed},
        {R"({"t":"w","tsr":"later"})", ReadError::Malformed},
        {R"({"t":"w","tsr":"inf"})", ReadError::Malformed},
        {R"({"t":"w","i":[{"d":"nan"}]})", ReadError::Malformed},
        {R"({"t":"w","msg":{"a":1}})", ReadError::Malformed},
        {R"({"t":"w","i":{"r":1}})", ReadError::Malformed},
        {R"({"t":"w","i":[{"r":1},7]})", ReadError::Malformed},
        {R"({"t":"w","i":[{"v":"12a"}]})", ReadError::Malformed},
        {R"({"t":"w","i":[{"v":"99999999999999999999"}]})", ReadError::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // None is not the expected reason of any case, so a failed read that leaves the reason
        // unset is caught.
        ReadError why = ReadError::None;
        EXPECT_FALSE(LeaderboardResponseHelper::TryReadFromJson(c.body, &why).has_value());
        EXPECT_EQ(why, c.why);
        // getFromJson reports no reason: for the same bodies it returns a default board, which a
        // caller cannot tell from a real board with default values.
        EXPECT_EQ(LeaderboardResponseHelper::getFromJson(c.body), LeaderboardResponse{});
    }
}

// --- writing ----------------------------------------------------------------------------------

LeaderboardResponse FullBoard() {
    LeaderboardResponse b;
    b.gameId = 5;
    b.modeId = 2;
    b.modeText = "Medium";
    b.type = u'w';
    b.duration = 3;
    // The rows gather values that are easy to lose in writing: two rows sharing rank 1 and one
    // value, a name with quotes, separators and a non-ASCII letter, the UNRANKED marker, a
    // fractional date, the largest 64-bit number and an empty name.
    b.items = std::vector<LeaderboardItem>{
        {1, 1709769000.25, "4a1c0b7e", 9000000000, -3, "Ann", 1},
        {1, 1709769001.0, "deadbeef", 9000000000, 0, "Zo\xc3\xab \"q\" ,=|", 2},
        {LeaderboardItem::UNRANKED, 1709769600.123456, "00000000", -1, std::numeric_limits<int64_t>::max(), "", 0},
    };
    b.timestampResponse = 1709769600.5;
    b.error = 0;
    b.message = "ok";
    return b;
}

// A board is drawn every frame: at most 1,000 rows are read, and the cut is noted.
TEST(LeaderboardJson, AtMostAThousandRowsAreRead) {
    // The sizes sit exactly at the limit, one row above it and far above it; only the last two may
    // produce a note.
    for (size_t rows : {size_t{1000}, size_t{1001}, size_t{5000}}) {
        SCOPED_TRACE(rows);
        std::string json = R"({"t":"a","m":1,"i":[)";
        // Ranks count from 1 in the order written, so a row's rank tells its place in the list;
        // the comma goes before each row but the first.
        for (size_t i = 0; i < rows; ++i)
            json += std::string(i ? "," : "") + R"({"r":)" + std::to_string(i + 1) + R"(,"v":7})";
        json += "]}";
        driftace::Notes notes;
        auto board = LeaderboardResponseHelper::TryReadFromJson(json, nullptr, &notes);
        ASSERT_TRUE(board && board->items);
        ASSERT_EQ(board->items->size(), std::min<size_t>(rows, 1000));
        // A last rank of 1000 shows that the first rows were kept; keeping the tail of 5000 rows
        // would end at rank 5000 instead.
        EXPECT_EQ(board->items->back().rank, 1000 - (rows < 1000));
        // The note names the full number of rows, for example "first 1000 of 5000 rows", so the
        // rows beyond the cut still have to be counted.
        if (rows > 1000)
            EXPECT_EQ(notes, std::vector<std::string>{"Leaderboard cut to its first 1000 of " + std::to_string(rows) +
                                                      " rows"});
        else
            EXPECT_TRUE(notes.empty());
    }
}

TEST(LeaderboardJsonWriter, WritesExactlyTheKeysAndTypesTheReaderReads) {
    const auto doc = nlohmann::json::parse(LeaderboardResponseHelper::ToJson(FullBoard()));
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so the expected lists are alphabetical whatever
    // order the writer uses. Comparing whole lists catches an extra key as well as a missing one.
    for (const auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"d", "err", "g", "i", "m", "msg", "mt", "t", "tsr"}));
    // These must be written as integers, because the reader refuses a form such as 2.0 for them.
    EXPECT_TRUE(doc["g"].is_number_integer() && doc["m"].is_number_integer() && doc["d"].is_number_integer() &&
                doc["err"].is_number_integer());
    // The timestamp is only required to be a number, not a quoted string.
    EXPECT_TRUE(doc["tsr"].is_number());
    EXPECT_EQ(doc["t"], "w");
    EXPECT_TRUE(doc["mt"].is_string() && doc["msg"].is_string());
    ASSERT_TRUE(doc["i"].is_array());
    for (const auto& item : doc["i"]) {
        std::vector<std::string> itemKeys;
        for (const auto& [k, v] : item.items()) itemKeys.push_back(k);
        // "c" is absent because no row of FullBoard is checked.
        EXPECT_EQ(itemKeys, (std::vector<std::string>{"d", "iu", "n", "p", "r", "v", "v2"}));
        EXPECT_TRUE(item["r"].is_number_integer() && item["v"].is_number_integer() && item["v2"].is_number_integer() &&
                    item["p"].is_number_integer());
        EXPECT_TRUE(item["d"].is_number() && item["iu"].is_string() && item["n"].is_string());
    }
}

TEST(LeaderboardJsonWriter, BoardsReadBackAsWritten) {
    LeaderboardResponse noItems;
    noItems.type = u'a';
    noItems.error = 7;
    noItems.message = "no board";
    LeaderboardResponse emptyList = FullBoard();
    // emplace() gives a list that is present but has no rows. It must come back different from
    // noItems, whose list is absent, so the writer cannot treat the two alike.
    emptyList.items.emplace();
    LeaderboardResponse zeroType;  // every field at its default, the type the zero character
    // The reader refuses a missing or empty "t", so even the zero character must be written as a
    // string of one character for this board to survive.
    LeaderboardResponse wideType = FullBoard();
    wideType.type = u'\u00e9';
    LeaderboardResponse checked = FullBoard();
    checked.items->at(0).checked = true;
    LeaderboardResponse extremes = FullBoard();
    // Both ends of the 32-bit range, plus a timestamp far below one second, so neither large
    // magnitudes nor small fractions may be lost.
    extremes.gameId = std::numeric_limits<int32_t>::min();
    extremes.modeId = std::numeric_limits<int32_t>::max();
    extremes.timestampResponse = 1e-7;
    struct Case {
        const char* label;
        LeaderboardResponse board;
    } cases[] = {{"full", FullBoard()},   {"no items", noItems},        {"empty list", emptyList},
                 {"zero type", zeroType}, {"non-ASCII type", wideType}, {"extreme numbers", extremes},
                 {"a checked row", checked}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string json = LeaderboardResponseHelper::ToJson(c.board);
        const auto back = LeaderboardResponseHelper::TryReadFromJson(json);
        ASSERT_TRUE(back.has_value()) << json;
        // Comparing whole boards covers all that their equality looks at; the JSON is printed on
        // failure to show which side went wrong.
        EXPECT_EQ(*back, c.board) << json;
    }
}

// A checked row carries "c": 1 and an unchecked one no "c" at all, so a board of unchecked rows is
// the text it always was; a reader that does not know the key reads the rest unchanged.
TEST(LeaderboardJsonWriter, OnlyACheckedRowCarriesTheCheckKey) {
    LeaderboardResponse b = FullBoard();
    b.items->at(0).checked = true;
    const auto doc = nlohmann::json::parse(LeaderboardResponseHelper::ToJson(b));
    EXPECT_EQ(doc["i"][0]["c"], 1);
    for (size_t i = 1; i < doc["i"].size(); ++i) EXPECT_FALSE(doc["i"][i].contains("c"));
    // The same board with the flag cleared is what the text must read as once "c" is erased: a
    // missing key means unchecked, and no other field depends on it.
    auto unchecked = b;
    unchecked.items->at(0).checked = false;
    auto stripped = doc;
    stripped["i"][0].erase("c");
    EXPECT_EQ(LeaderboardResponseHelper::TryReadFromJson(stripped.dump()), unchecked);
}

TEST(LeaderboardJsonWriter, BrokenUtf8InTextsIsReplacedNotThrown) {
    LeaderboardResponse b = FullBoard();
    // The byte 0xFF can never occur in UTF-8. The literal is split because B is also a hexadecimal
    // digit and would otherwise be taken into the escape.
    b.items->at(0).userName =
        "A\xff"
        "B";
    // 0xC3 opens a two-byte sequence that never gets its second byte, which tests a text that
    // breaks off at its end.
    b.message = "\xc3";
    const auto back = LeaderboardResponseHelper::TryReadFromJson(LeaderboardResponseHelper::ToJson(b));
    ASSERT_TRUE(back.has_value());
    // The broken byte becomes U+FFFD, the bytes EF BF BD, and the letters on both sides of it
    // stay.
    EXPECT_EQ(back->items->at(0).userName,
              "A\xef\xbf\xbd"
              "B");
    EXPECT_EQ(back->message, "\xef\xbf\xbd");
}

}  // namespace

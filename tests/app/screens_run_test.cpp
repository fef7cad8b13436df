// A first launch played from a script at 1080 x 1920, read back from its GUI trace: the splash,
// the character choice, the help, the main menu page and the scores page filled by a loopback
// score server, with the player's own row in yellow.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/https_server.h"
#include "support/temp_dir.h"

using Json = nlohmann::json;
using testing_support::HttpsTestServer;
using testing_support::TempDir;

namespace {

// Reads the install id from the preference database on disk, opened read-only so that the check
// cannot change what the next launch will find. Gives an empty string when the database does not
// open, the row is missing or its text has no iu field; the caller treats empty as a failure.
std::string StoredInstallUid(const std::string& db_path) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = 'KorvalinInstallPrefs'", -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW) text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    // The handle is closed even when opening failed, since SQLite normally hands one back then
    // too. The statement is finalized first, because sqlite3_close refuses a connection that still
    // has one.
    sqlite3_close(db);
    std::smatch m;
    // The leading (^|,) pins the key to the start of a field, so "xiu=5" does not match. From
    // "a=1,iu=abc,b=2" group 2 is "abc".
    return std::regex_search(text, m, std::regex("(^|,)iu=([^,]*)")) ? std::string(m[2]) : std::string();
}

std::vector<float> RectOf(const Json& line) {
    std::vector<float> r;
    for (auto& v : line["rect"]) r.push_back(v.get<float>());
    return r;
}

// Lists of different length never match; otherwise each number may differ by up to and including
// half a pixel, which absorbs rounding in the layout.
bool Near(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i] - b[i]) > 0.5f) return false;
    return true;
}

TEST(ScreensRun, FirstLaunchShowsSplashChoiceHelpMenuAndScores) {
    TempDir dir;
    HttpsTestServer server;
    ASSERT_TRUE(server.ok());
    const std::string env = "env DRIFTACE_SERVERS_MESSAGE=" + server.baseUrl() +
                            " DRIFTACE_SERVERS_SCORE=" + server.baseUrl() +
                            " DRIFTACE_SERVERS_CA_FILE=" + server.caFile() + " ";
    // Both launches share this data directory, so the second one runs with the install id the
    // first one stored.
    const std::string common = std::string(DRIFTACE_BINARY) + " --headless --data-dir " + dir.file("data") + " ";

    // A first, short launch makes the install id that the score server will know as the player's.
    ASSERT_EQ(std::system((env + common + "--frames 5 2>/dev/null").c_str()), 0);
    const std::string uid = StoredInstallUid(dir.file("data/prefs.sqlite3"));
    ASSERT_FALSE(uid.empty());
    // The score server knows a player by the first eight characters of the install id.
    const std::string short_uid = uid.substr(0, 8);
    // Set between the two launches because the reply must carry an id that exists only after the
    // first. The id is captured by value, so the responder keeps its own copy. Other paths get a
    // default response.
    server.SetResponder([short_uid](const HttpsTestServer::Request& r) {
        HttpsTestServer::Response resp;
        if (r.path == "/l.get") {
            resp.content_type = "application/json";
            resp.body = R"({"g":5,"m":2,"mt":"Medium","t":"w","d":0,"tsr":1709812800,"err":0,"msg":"","i":[)"
                        R"({"r":1,"d":1709812000,"iu":"0badf00d","v":120,"v2":0,"n":"Ann","p":1},)"
                        R"({"r":2,"d":1709812100,"iu":")" +
                        short_uid + R"(","v":57,"v2":0,"n":"Myself","p":1}]})";
        }
        return resp;
    });

    // Each script line starts with the frame it acts on. The unnamed stream is destroyed at the
    // end of this statement, so the file is flushed and closed before the program reads it.
    std::ofstream(dir.file("script")) << "160 tap 631 997   # Snowboard\n"
                                         "175 tap 540 1277  # help: OK\n"
                                         "190 key back      # the menu\n"
                                         "210 tap 540 1106  # Top Scores\n";
    const std::string trace = dir.file("trace.jsonl");
    ASSERT_EQ(std::system((env + common + "--frames 1500 --screen 1080x1920 --script " + dir.file("script") +
                           " --gui-trace " + trace + " 2>/dev/null")
                              .c_str()),
              0);

    // Keyed by frame number in ascending order, which is what lets the search below return the
    // earliest match.
    std::map<long long, std::vector<Json>> frames;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        Json j = Json::parse(line);
        frames[j["frame"].get<long long>()].push_back(j);
    }
    // Returns the first frame at or after `from` with a matching line, or -1 when there is none,
    // which the comparisons below then reject.
    auto first_frame_with = [&](const std::function<bool(const Json&)>& pred, long long from = 0) -> long long {
        for (auto& [f, lines] : frames)
            if (f >= from)
                for (auto& l : lines)
                    if (pred(l)) return f;
        return -1;
    };
    auto text_is = [](const std::string& t) { return [t](const Json& l) { return l["text"] == t; }; };

    const long long splash = first_frame_with(text_is("Drift Ace"));
    const long long choice = first_frame_with(text_is("Snowboard"));
    // Searched from the choice onward, so that an OK drawn earlier would not be taken for the
    // help's button.
    const long long help = first_frame_with(text_is("OK"), choice);
    EXPECT_EQ(splash, 0);
    EXPECT_GT(choice, splash);
    EXPECT_GT(help, choice);
    // The script sends Back at frame 190, so the help must have shown by then.
    EXPECT_LE(help, 190);

    // The main page: four rows 194 pixels apart.
    const long long menu = first_frame_with(text_is("Top Scores"), 190);
    // Stops here on -1, since frames[-1] below would quietly insert an empty frame.
    ASSERT_GE(menu, 190);
    for (float y : {637.0f, 831.0f, 1025.0f, 1219.0f}) {
        bool found = false;
        for (auto& l : frames[menu])
            if (l["kind"] == "button" && Near(RectOf(l), {135, y, 810, 162})) found = true;
        EXPECT_TRUE(found) << "no main-page row at y " << y;
    }

    // The scores page: its panel, and the rows the server returned, the player's own in yellow
    // and marked.
    const std::string myself = "\xE2\x96\xB6 Myself";
    // The search starts at the frame of the Top Scores tap, and the rows must come strictly later.
    // The player's name is expected with the marker and a space in front.
    const long long scores = first_frame_with([&](const Json& l) { return l["text"] == myself; }, 210);
    ASSERT_GT(scores, 210) << "the scores page never showed the server's rows";
    bool panel = false;
    for (auto& l : frames[scores])
        if (Near(RectOf(l), {81, 96, 918, 1728})) panel = true;
    EXPECT_TRUE(panel);
    for (auto& l : frames[scores]) {
        if (l["text"] == myself) {
            // Index 2 of the tint is blue: close to 0 in yellow, 1 in white.
            EXPECT_LT(l["tint"][2].get<float>(), 0.1f) << l.dump();  // yellow
        }
        if (l["text"] == "Ann") {
            EXPECT_FLOAT_EQ(l["tint"][2].get<float>(), 1.0f) << l.dump();  // white
        }
    }
    // The query is compared as a whole, so the order of its parameters counts as well as their
    // values.
    bool asked = false;
    for (auto& r : server.requests())
        if (r.path == "/l.get" && r.query() == "t=w&g=5&m=2") asked = true;
    EXPECT_TRUE(asked);
}

}  // namespace

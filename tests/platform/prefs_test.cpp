// The preference store on SQLite: durability, crashes and damaged files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/prefs.h"
#include "support/temp_dir.h"

using engine::PrefStore;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

TEST(PrefStoreTest, SavedValuesSurviveAReopenWithTheirKinds) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    {
        PrefStore store(path);
        EXPECT_EQ(store.GetInt("Plays", 0), 0);
        EXPECT_EQ(store.GetString("DriftAce", "none"), "none");
        store.SetInt("Plays", 3);
        store.SetInt("DriftAce 1.5 (c)2021 KorvalinCharacter", -1);
        store.SetString("DriftAce", "Ünïcode näme");
        store.SetString("ScoreQueue", "");
        store.SetString("gone", "x");
        store.DeleteKey("gone");
        ASSERT_TRUE(store.Save());
    }
    PrefStore again(path);
    EXPECT_EQ(again.GetInt("Plays"), 3);
    EXPECT_EQ(again.GetInt("DriftAce 1.5 (c)2021 KorvalinCharacter", 5), -1);
    EXPECT_EQ(again.GetString("DriftAce"), "Ünïcode näme");
    EXPECT_TRUE(again.HasKey("ScoreQueue"));
    EXPECT_FALSE(again.HasKey("gone"));
    // A value of the other kind reads as the default.
    EXPECT_EQ(again.GetInt("DriftAce", 9), 9);

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st2 = nullptr;
    sqlite3_prepare_v2(db, "SELECT typeof(value), kind FROM prefs WHERE key='Plays'", -1, &st2, nullptr);
    ASSERT_EQ(sqlite3_step(st2), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st2, 0)), "integer");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st2, 1)), "int");
    sqlite3_finalize(st2);
    sqlite3_close(db);
}

TEST(PrefStoreTest, ACrashLosesOnlyWhatWasNeverSaved) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PrefStore store(path);
        store.SetInt("BestScore", 42);
        store.Save();
        store.SetInt("Plays", 7);  // set, never saved
        _exit(0);                  // no destructors: as if the process died
    }
    int status = 0;
    waitpid(child, &status, 0);
    PrefStore after(path);
    EXPECT_EQ(after.GetInt("BestScore"), 42);
    EXPECT_FALSE(after.HasKey("Plays"));
}

TEST(PrefStoreTest, DamagedFilesAreMovedAsideAndTheStoreStartsFromDefaults) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"not a database", [](const std::string& p) { std::ofstream(p) << "this is not sqlite at all, sorry"; }},
        {"a database with another table shape",
         [](const std::string& p) {
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE prefs(name TEXT)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir.file("prefs.sqlite3");
        c.make(path);
        LogCapture log;
        {
            PrefStore store(path);
            EXPECT_EQ(store.GetInt("Plays", 0), 0);
            store.SetInt("Plays", 1);
            EXPECT_TRUE(store.Save());
        }
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("moved to"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(path + ".damaged-1"));
        EXPECT_EQ(PrefStore(path).GetInt("Plays"), 1);
    }
}

}  // namespace

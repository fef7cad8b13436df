// The preference store on SQLite: durability, crashes, damaged and locked files, the background
// writer and one instance per data folder.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/prefs.h"
#include "support/temp_dir.h"

using engine::PrefStore;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

constexpr const char* kOurTable =
    "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('int','string')), value NOT NULL)";

void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// A store of ours with enough rows for several pages, one of which (not the first) is garbage.
void CorruptOnePage(const std::string& path) {
    std::string sql = std::string(kOurTable) + ";";
    for (int i = 0; i < 100; ++i)
        sql += "INSERT INTO prefs VALUES('k" + std::to_string(i) + "','string','" + std::string(300, 'x') + "');";
    Sql(path, sql);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 3 + 16);
    const std::string junk(2000, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Another program's connection holding the file's exclusive lock while it lives.
class ForeignLock {
public:
    explicit ForeignLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~ForeignLock() { Release(); }
    void Release() {
        if (!db_) return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    sqlite3* db_ = nullptr;
};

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
        store.Flush();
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
        {"a database with another table shape", [](const std::string& p) { Sql(p, "CREATE TABLE prefs(name TEXT)"); }},
        // The right column names with looser rules: a NULL kind once aborted every start.
        {"a loose table with a NULL kind",
         [](const std::string& p) {
             Sql(p,
                 "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT, value);"
                 "INSERT INTO prefs VALUES('Plays', NULL, 3)");
         }},
        // Stricter rules make every later save fail.
        {"an extra NOT NULL column",
         [](const std::string& p) {
             Sql(p,
                 "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('int','string')), "
                 "value NOT NULL, extra NOT NULL)");
         }},
        {"a trigger that refuses writes",
         [](const std::string& p) {
             Sql(p, std::string(kOurTable) +
                        ";CREATE TRIGGER no BEFORE INSERT ON prefs BEGIN SELECT RAISE(ABORT, 'no'); END");
         }},
        {"one corrupt page", [](const std::string& p) { CorruptOnePage(p); }},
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
        EXPECT_EQ(log.lines()[0].find("not an error"), std::string::npos) << log.lines()[0];
        EXPECT_TRUE(std::filesystem::exists(path + ".damaged-1"));
        EXPECT_EQ(PrefStore(path).GetInt("Plays"), 1);
    }
}

// Rows written by another tool: a value that does not fit its kind, a text with NUL bytes or a
// key that is not a text reads as absent with one log line each; the good rows still load.
TEST(PrefStoreTest, ValuesThatDoNotFitTheirKindReadAsAbsent) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    Sql(path, std::string(kOurTable) +
                  ";INSERT INTO prefs VALUES('Plays','int',3),('DriftAce','string','Ana'),"
                  "('BestScore','int',3000000000),('Low','int',-2147483649),('Max','int',2147483647),"
                  "('UniqueUidKey','string',CAST(X'61620063' AS TEXT)),('IntAsText','int','12'),"
                  "('TextAsInt','string',12),('Blob','string',X'00'),('Real','int',1.5),"
                  "(NULL,'int',1),(CAST(X'6B00' AS TEXT),'int',1),('line' || char(10) || 'break','int','x')");
    LogCapture log;
    PrefStore store(path);
    EXPECT_EQ(store.GetInt("Plays"), 3);
    EXPECT_EQ(store.GetString("DriftAce"), "Ana");
    EXPECT_EQ(store.GetInt("Max"), 2147483647);
    for (const char* key : {"BestScore", "Low", "UniqueUidKey", "IntAsText", "TextAsInt", "Blob", "Real"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(store.HasKey(key));
        EXPECT_EQ(store.GetInt(key, -7), -7);
    }
    EXPECT_EQ(log.lines().size(), 10u);
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.find("read as absent"), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of(std::string("\n\0", 2)), std::string::npos) << line;
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-1"));
    // A fitting value saved later replaces the bad one on disk.
    store.SetInt("BestScore", 5);
    ASSERT_TRUE(store.Flush());
}

// A lock is not damage: opening waits for it, and one that persists leaves the file alone.
TEST(PrefStoreTest, ALockedFileIsWaitedForAndNeverMovedAside) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    {
        PrefStore store(path);
        store.SetInt("Plays", 3);
        ASSERT_TRUE(store.Flush());
    }
    PrefStore::OpenOptions options;
    {
        ForeignLock lock(path);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            lock.Release();
        });
        std::string error;
        auto store = PrefStore::Open(path, options, error);
        release.join();
        ASSERT_TRUE(store) << error;
        EXPECT_EQ(store->GetInt("Plays"), 3);
    }
    options.lock_wait = std::chrono::milliseconds(200);
    {
        ForeignLock lock(path);
        std::string error;
        LogCapture log;
        EXPECT_FALSE(PrefStore::Open(path, options, error));
        EXPECT_NE(error.find("locked"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        EXPECT_TRUE(log.lines().empty());  // the caller says it
    }
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-1"));
    EXPECT_EQ(PrefStore(path).GetInt("Plays"), 3);
}

TEST(PrefStoreTest, OneInstancePerDataFolder) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    PrefStore::OpenOptions options;
    options.single_instance = true;
    std::string error;
    auto first = PrefStore::Open(path, options, error);
    ASSERT_TRUE(first) << error;
    EXPECT_FALSE(PrefStore::Open(path, options, error));
    EXPECT_NE(error.find("Another instance"), std::string::npos) << error;
    // The lock is the process's, not the file's: it goes with the process however it ends.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string e;
        _exit(PrefStore::Open(path, options, e) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    first.reset();
    EXPECT_TRUE(PrefStore::Open(path, options, error)) << error;
}

// Opened on a worker thread, a store ends as one opened in place: the same store, error and
// file mode, and the same log lines, written by Finish on the caller's thread and not before.
TEST(PrefStoreTest, AStoreOpenedInTheBackgroundEndsAsOneOpenedInPlace) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"no file yet", [](const std::string&) {}},
        {"a store of ours",
         [](const std::string& p) { Sql(p, std::string(kOurTable) + ";INSERT INTO prefs VALUES('Plays','int',4)"); }},
        {"a damaged file", [](const std::string& p) { std::ofstream(p) << "this is not sqlite at all, sorry"; }},
        {"a row that does not fit its kind",
         [](const std::string& p) {
             Sql(p, std::string(kOurTable) + ";INSERT INTO prefs VALUES('Plays','int','many')");
         }},
        {"a folder held by another instance", [](const std::string&) {}},
    };
    PrefStore::OpenOptions options;
    options.single_instance = true;
    struct Result {
        bool opened = false;
        int plays = -1;
        std::string error;
        std::vector<std::string> lines;
        bool logged_early = false;
        unsigned mode = 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool held = std::string(c.what).find("another instance") != std::string::npos;
        auto open = [&](bool background) {
            TempDir dir;
            const auto path = dir.file("prefs.sqlite3");
            c.make(path);
            std::string ignored;
            auto holder = held ? PrefStore::Open(path, options, ignored) : nullptr;
            Result r;
            LogCapture log;
            std::unique_ptr<PrefStore> store;
            if (background) {
                auto opening = PrefStore::OpenInBackground(path, options);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the worker run
                r.logged_early = !log.lines().empty();
                store = opening->Finish(r.error);
            } else {
                store = PrefStore::Open(path, options, r.error);
            }
            r.opened = store != nullptr;
            if (store) r.plays = store->GetInt("Plays", 0);
            struct stat st {};
            if (!held && stat(path.c_str(), &st) == 0) r.mode = st.st_mode & 0777;
            store.reset();
            holder.reset();
            const std::string root = dir.path().string();  // differs between the two runs
            for (auto line : log.lines()) {
                for (size_t at; (at = line.find(root)) != std::string::npos;) line.replace(at, root.size(), "D");
                r.lines.push_back(line);
            }
            return r;
        };
        const Result in_place = open(false);
        const Result background = open(true);
        EXPECT_FALSE(background.logged_early);
        EXPECT_EQ(background.opened, in_place.opened);
        EXPECT_EQ(background.plays, in_place.plays);
        EXPECT_EQ(background.error.empty(), in_place.error.empty());
        EXPECT_EQ(background.lines, in_place.lines);
        EXPECT_EQ(background.mode, in_place.mode);
        if (!held) {
            EXPECT_EQ(background.mode, 0600u);
        }
    }
}

// A store of ours whose key index (and only the index) is damaged: the index page's header is
// garbage, the table's pages are whole.
void DamageOnlyTheIndex(const std::string& path) {
    Sql(path, std::string(kOurTable) +
                  ";INSERT INTO prefs VALUES('BestScore','int',12);"
                  "INSERT INTO prefs VALUES('UniqueUidKey','string','uid-1');");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    int root = 0, page = 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name='sqlite_autoindex_prefs_1'", -1, &st,
                       nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) root = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) page = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_GT(root, 1);
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(root - 1) * page);
    const std::string junk(16, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Runs `open` in a child process made by `prepare` (a file-size limit: a full disk; another
// user: a read-only file for root too) and returns its exit code.
int InChild(void (*prepare)(const std::string& path), const std::string& path, int (*open)(const std::string&)) {
    const pid_t child = fork();
    if (child == 0) {
        prepare(path);
        _exit(open(path));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A program does not start on a store that could keep nothing or could not take this session's
// writes (a read-only file, a full disk with a store already there): the session's scores and
// plays would be lost without a word on screen. What is no file at all (a FIFO, a device) is
// refused before anything opens it, so nothing waits. A view that took the table's name is
// another program's file: moved aside like damage, and the game starts. Damage only in the key
// index is mended: the rows are read back, the index is built again.
TEST(PrefStoreTest, AProgramRefusesAStoreThatCannotKeepAnything) {
    enum class Then { Refused, MovedAside, Salvaged };
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        Then then;
        // Set for the cases whose opening runs in a child under its conditions.
        void (*in_child)(const std::string& path) = nullptr;
    };
    const auto store_with_a_value = [](const std::string& p) {
        Sql(p, std::string(kOurTable) + ";INSERT INTO prefs VALUES('BestScore','int',12)");
    };
    const Case cases[] = {
        {"a folder in its place", [](const std::string& p) { std::filesystem::create_directory(p); }, Then::Refused},
        {"a dangling link", [](const std::string& p) { std::filesystem::create_symlink(p + ".gone/x", p); },
         Then::Refused},
        {"a view named prefs", [](const std::string& p) { Sql(p, "CREATE VIEW prefs AS SELECT 1 AS key"); },
         Then::MovedAside},
        {"a FIFO in its place", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, Then::Refused},
        {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/null", p); },
         Then::Refused},
        {"damage only in the key index", &DamageOnlyTheIndex, Then::Salvaged},
        {"a read-only file", store_with_a_value, Then::Refused,
         [](const std::string& p) {
             chmod(p.c_str(), 0444);
             // Root writes to any file: the child gives up root, to a user the file is not writable by.
             if (geteuid() == 0) {
                 chmod(std::filesystem::path(p).parent_path().c_str(), 0755);
                 if (setgid(65534) != 0 || setuid(65534) != 0) _exit(50);
             }
         }},
        {"a full disk with a store already there", store_with_a_value, Then::Refused,
         [](const std::string&) {
             signal(SIGXFSZ, SIG_IGN);
             const rlimit none{0, 0};
             setrlimit(RLIMIT_FSIZE, &none);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir.file("prefs.sqlite3");
        c.make(path);
        if (c.in_child) {
            // 0: refused with one line naming the file; 1: opened; 2: refused without the path.
            const int code = InChild(c.in_child, path, [](const std::string& p) {
                std::string error;
                auto store = PrefStore::Open(p, PrefStore::OpenOptions{}, error);
                if (store) return 1;
                return error.find(p) != std::string::npos && error.find('\n') == std::string::npos ? 0 : 2;
            });
            EXPECT_EQ(code, 0);
            PrefStore after(path);
            EXPECT_EQ(after.GetInt("BestScore"), 12) << "the store is left as it was";
            continue;
        }
        LogCapture log;
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        auto store = PrefStore::Open(path, PrefStore::OpenOptions{}, error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "nothing waits";
        EXPECT_EQ(store != nullptr, c.then != Then::Refused) << error;
        switch (c.then) {
            case Then::Refused:
                EXPECT_NE(error.find(path), std::string::npos) << error;
                EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << "left as it was";
                break;
            case Then::MovedAside: EXPECT_TRUE(std::filesystem::exists(path + ".damaged-1")); break;
            case Then::Salvaged:
                ASSERT_TRUE(store);
                EXPECT_EQ(store->GetInt("BestScore"), 12);
                EXPECT_EQ(store->GetString("UniqueUidKey"), "uid-1") << "the install id too";
                EXPECT_TRUE(std::filesystem::exists(path + ".damaged-1")) << "the damaged file is kept aside";
                EXPECT_TRUE(std::any_of(log.lines().begin(), log.lines().end(), [](const std::string& l) {
                    return l.find("2 values read back from its rows") != std::string::npos;
                })) << "said so";
                store.reset();
                {
                    PrefStore again(path);
                    EXPECT_EQ(again.GetString("UniqueUidKey"), "uid-1");
                }
                break;
        }
    }
}

// Saves hand over to the writer; a commit refused by a lock keeps its changes, which go out
// with the next commit, under later values.
TEST(PrefStoreTest, SavesNeverWaitForTheDiskAndFailedCommitsAreKeptInOrder) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    PrefStore::OpenOptions options;
    options.write_lock_wait = std::chrono::milliseconds(50);
    options.retry_interval = std::chrono::milliseconds(20);
    LogCapture log;
    {
        std::string error;
        auto store = PrefStore::Open(path, options, error);
        ASSERT_TRUE(store) << error;
        ForeignLock lock(path);
        store->SetInt("Plays", 1);
        store->SetString("DriftAce", "Ana");
        EXPECT_TRUE(store->Save());        // handed over, nothing failed yet
        EXPECT_FALSE(store->WaitSaved());  // the commit met the lock
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("could not be saved"), std::string::npos) << log.lines()[0];
        store->SetInt("Plays", 2);
        EXPECT_FALSE(store->Save());  // says that the last commit failed
        lock.Release();
        EXPECT_TRUE(store->WaitSaved());
        EXPECT_NE(log.lines().back().find("saved again"), std::string::npos);
    }
    PrefStore again(path);
    EXPECT_EQ(again.GetInt("Plays"), 2);
    EXPECT_EQ(again.GetString("DriftAce"), "Ana");

    // A lock that outlasts the quit: the quit gives up after one more try, and says so.
    log.Clear();
    {
        std::string error;
        auto store = PrefStore::Open(path, options, error);
        ASSERT_TRUE(store) << error;
        ForeignLock lock(path);
        store->SetInt("Plays", 3);
        store->Save();
        store.reset();
    }
    ASSERT_FALSE(log.lines().empty());
    EXPECT_NE(log.lines().back().find("could not be written"), std::string::npos) << log.lines().back();
    EXPECT_EQ(PrefStore(path).GetInt("Plays"), 2);
}

// A quit while another program holds the store: Close tries again for a while, then keeps what it
// could not write beside the store (line breaks and deletions too) and says which keys; the next open
// puts them back and removes the file. Another failed quit before that merges, the newer value winning.
TEST(PrefStoreTest, WhatAQuitCannotWriteIsKeptAndComesBackAtTheNextStart) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    PrefStore::OpenOptions options;
    options.write_lock_wait = std::chrono::milliseconds(20);
    options.retry_interval = std::chrono::milliseconds(10);
    {
        PrefStore store(path);
        store.SetString("gone", "x");
        ASSERT_TRUE(store.Flush());
    }
    const std::string name = "Ana\nB c|%3D 12:x";
    LogCapture log;
    const auto said = [&](const std::string& part) {
        return std::any_of(log.lines().begin(), log.lines().end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    for (int quit = 0; quit < 2; ++quit) {
        std::string error, where;
        auto store = PrefStore::Open(path, options, error);
        ASSERT_TRUE(store) << error;
        ForeignLock lock(path);
        store->SetInt("BestScore", 10 + quit);
        if (quit == 0) {
            store->SetString("DriftAce", name);
            store->DeleteKey("gone");
        }
        EXPECT_FALSE(store->Close(std::chrono::milliseconds(300), where));
        EXPECT_EQ(where, store->unsavedPath());
        EXPECT_TRUE(said(quit == 0 ? "3 saved values could not be written" : "1 saved values could not be written"));
        EXPECT_TRUE(said("(BestScore"));
    }
    log.Clear();
    {
        PrefStore store(path);
        EXPECT_EQ(store.GetInt("BestScore"), 11);
        EXPECT_EQ(store.GetString("DriftAce"), name);
        EXPECT_FALSE(store.HasKey("gone"));
        EXPECT_TRUE(said("are back from"));
        EXPECT_FALSE(std::filesystem::exists(store.unsavedPath()));
    }
    PrefStore again(path);
    EXPECT_EQ(again.GetInt("BestScore"), 11) << "committed, not only read";
    EXPECT_EQ(again.GetString("DriftAce"), name);
}

// A quit whose data folder takes no file keeps what it could not write beside the folder, merged
// with what an earlier quit kept there, never over it; the next open takes both back.
TEST(PrefStoreTest, WhatAQuitCannotKeepInItsFolderGoesBesideTheFolder) {
    TempDir dir;
    const std::string parent = dir.file("parent"), data = parent + "/data", path = data + "/prefs.sqlite3";
    std::filesystem::create_directories(data);
    const std::string beside = parent + "/data.prefs.sqlite3.unsaved";
    // An earlier quit's file beside the folder, holding a value this quit does not set.
    std::ofstream(beside) << "driftace unsaved preferences 1\ni 5:Plays 3\n";
    // Root writes into any folder: the quit runs as a user that owns the folders and closes them.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(std::filesystem::path(parent).parent_path().c_str(), 0755), 0);
        ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(data.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(beside.c_str(), 65534, 65534), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(50);
        PrefStore::OpenOptions options;
        options.write_lock_wait = std::chrono::milliseconds(20);
        options.retry_interval = std::chrono::milliseconds(10);
        std::string error, where;
        auto store = PrefStore::Open(path, options, error);
        if (!store) _exit(51);
        ForeignLock lock(path);
        store->SetInt("BestScore", 17);
        chmod(data.c_str(), 0555);  // the folder takes no new file now
        const bool kept = !store->Close(std::chrono::milliseconds(200), where) && where == beside;
        chmod(data.c_str(), 0755);
        _exit(kept ? 0 : 52);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".unsaved"));
    LogCapture log;
    PrefStore store(path);
    EXPECT_EQ(store.GetInt("BestScore"), 17);
    EXPECT_EQ(store.GetInt("Plays"), 3) << "the earlier quit's value, merged, not overwritten";
    EXPECT_FALSE(std::filesystem::exists(beside)) << "taken back";
}

// kill -9 while the writer commits saves one after the other: every save sets three values, and
// the file always holds the three of one save, never a mix, and is never damaged.
TEST(PrefStoreTest, AKillDuringBackgroundCommitsLeavesTheOldOrTheNewValues) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    int last = 0;
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PrefStore store(path);
            for (int i = store.GetInt("A") + 1;; ++i) {
                store.SetInt("A", i);
                store.SetString("B", std::to_string(i));
                store.SetInt("C", i);
                store.Save();
                if (i % 50 == 0) store.WaitSaved();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * trial));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        LogCapture log;
        PrefStore after(path);
        const int a = after.GetInt("A");
        EXPECT_EQ(after.GetString("B"), a == 0 ? "" : std::to_string(a));
        EXPECT_EQ(after.GetInt("C"), a);
        EXPECT_GE(a, last);
        last = a;
        EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
    EXPECT_GT(last, 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-1"));
}

// A full disk with no store yet: the file that could not be made is removed, not moved aside,
// and the line says what happened. (A child process, because the file size limit is the process's.)
TEST(PrefStoreTest, AFullDiskIsNotDamage) {
    TempDir dir;
    const auto path = dir.file("prefs.sqlite3");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
        LogCapture log;
        PrefStore store(path);
        store.SetInt("Plays", 1);  // a store of its own goes on in memory
        const bool said = log.lines().size() == 1 && log.lines()[0].find("cannot be created") != std::string::npos &&
                          log.lines()[0].find("moved") == std::string::npos;
        // A program's store refuses, and leaves no file behind either.
        std::string error;
        const bool refused = !PrefStore::Open(path, PrefStore::OpenOptions{}, error) &&
                             error.find("cannot be created") != std::string::npos;
        _exit(said && refused && store.GetInt("Plays") == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-1"));
}

}  // namespace

// The server's settings: the development file loads, environment overrides apply, and bad or
// insecure values give one line naming the file, the key and the line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server/settings.h"

namespace driftace::server {
namespace {

// Feeds settings text to parseSettings and checks either the parsed ServerSettings or the error
// string that comes in their place. The text is the repository's own config/server.toml, found
// through DRIFTACE_SOURCE_DIR so that the working directory does not matter, or a few lines
// written out in the test. The environment, and in the last test the files that hold secrets, are
// maps behind lookup functions, so a case states its whole input. The error tests run through
// tables whose expected text often includes a line number, which ties them to the exact line
// breaks in the input.
std::string developmentFile() {
    std::ifstream in(std::string(DRIFTACE_SOURCE_DIR) + "/config/server.toml");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lookup holds its own copy of env and returns nullopt for a name that is not in it, so an
// unset variable stays distinct from one set to an empty string. The name server.toml is only a
// label here, the one that errors start with.
SettingsResult parse(const std::string& text, std::map<std::string, std::string> env = {}) {
    return parseSettings(text, "server.toml", [env](const std::string& var) -> std::optional<std::string> {
        const auto it = env.find(var);
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

TEST(ServerSettings, DevelopmentFileMatchesTheGameAndEnvironmentOverrides) {
    const auto loaded = parse(developmentFile());
    ASSERT_TRUE(loaded.settings) << loaded.error;
    const ServerSettings& s = *loaded.settings;
    EXPECT_EQ(s.host, "127.0.0.1");
    EXPECT_EQ(s.messagePort, 7444);
    EXPECT_EQ(s.scorePort, 7445);
    EXPECT_EQ(s.boardSize, 100);
    EXPECT_EQ(s.retentionDays, 400);
    // This has to stop the test on failure, because the lines below index apps[0].
    ASSERT_EQ(s.apps.size(), 1u);
    EXPECT_EQ(s.apps[0].apiKey, "devkey0001");  // the values of config/driftace.toml
    EXPECT_EQ(s.apps[0].secret, "devsecret0001");
    EXPECT_EQ(s.apps[0].games, std::vector<int32_t>{5});
    ASSERT_NE(s.appForKey("devkey0001"), nullptr);
    EXPECT_EQ(s.appForKey("other"), nullptr);

    // Zero and empty are real values here, not a sign of "unset": port 0 lies in the accepted
    // range of 0 to 65535, and an empty admin token is accepted although a short one such as
    // "short" is refused.
    const auto overridden = parse(developmentFile(), {{"DRIFTACE_SERVER_SCORE_PORT", "0"},
                                                      {"DRIFTACE_SERVER_ADMIN_TOKEN", ""},
                                                      {"DRIFTACE_SERVER_BOARD_SIZE", "10"},
                                                      {"DRIFTACE_SERVER_RETENTION_DAYS", "0"}});
    ASSERT_TRUE(overridden.settings) << overridden.error;
    EXPECT_EQ(overridden.settings->scorePort, 0);
    EXPECT_EQ(overridden.settings->adminToken, "");
    EXPECT_EQ(overridden.settings->boardSize, 10);
    EXPECT_EQ(overridden.settings->retentionDays, 0);
}

// Several processes share a PostgreSQL database and each invalidates only its own board cache, so
// there the cache age is bounded unless the settings say otherwise.
TEST(ServerSettings, APostgresqlStorageBoundsTheBoardCacheAgeUnlessSet) {
    const std::string url = "postgresql://driftace@db.example.org/driftace";
    struct Case {
        std::map<std::string, std::string> env;
        int expected;
    };
    // The third row is the telling one: an explicit 0 must survive beside a PostgreSQL URL, so the
    // default of 1000 has to depend on whether the key was set, not on its value being zero.
    const Case cases[] = {
        {{}, 0},
        {{{"DRIFTACE_SERVER_STORAGE", url}}, 1000},
        {{{"DRIFTACE_SERVER_STORAGE", url}, {"DRIFTACE_SERVER_BOARD_MAX_AGE_MS", "0"}}, 0},
        {{{"DRIFTACE_SERVER_STORAGE", url}, {"DRIFTACE_SERVER_BOARD_MAX_AGE_MS", "250"}}, 250},
    };
    for (const Case& c : cases) {
        const auto loaded = parse(developmentFile(), c.env);
        ASSERT_TRUE(loaded.settings) << loaded.error;
        EXPECT_EQ(loaded.settings->boardMaxAgeMs, c.expected) << loaded.settings->storage;
    }
}

TEST(ServerSettings, BadValuesGiveOneLineWithFileKeyAndLine) {
    const std::string app =
        "[[app]]\napi_key = \"k1\"\nsecret = \"secret-1\"\npass_phrase = \"Dev#Phrase2026\"\n"
        "salt = \"Salt1234\"\ninit_vector = \"DevInitVector#16\"\nshared_key = \"DevSharedKeyXYZ0\"\n"
        "games = [5]\n";
    struct Case {
        std::string text;
        std::map<std::string, std::string> env;
        std::string expected;  // the start of the error
    };
    // An error about one value carries that value's line; one about a key or table that is absent
    // names only the file, and one from the environment names the variable instead. When two ports
    // clash, the later line is blamed. Some apps here are incomplete on purpose: the duplicate or
    // malformed api_key must be reported ahead of the keys that are missing.
    const Case cases[] = {
        {"[server]\nmessage_port = \"x\"\n" + app, {}, "server.toml:2: server.message_port: must be a whole number"},
        {"[server]\nscore_port = 70000\n" + app, {}, "server.toml:2: server.score_port: must lie in 0 to 65535"},
        {"[server]\nmessage_port = 7000\nscore_port = 7000\n" + app,
         {},
         "server.toml:3: server.score_port: must differ"},
        {"[server]\nadmin_token = \"short\"\n" + app, {}, "server.toml:2: server.admin_token: must be at least 16"},
        {"[server]\nhost = \"0.0.0.0\"\n" + app,
         {},
         "server.toml: server.cert_file: development certificates serve loopback"},
        {"[server]\ncert_file = \"/x.pem\"\n" + app, {}, "server.toml: server.key_file:"},
        {"[server]\nstorage = \"mysql://x\"\n" + app, {}, "server.toml:2: server.storage:"},
        {"[server]\nport = 1\n" + app, {}, "server.toml:2: server.port: unknown key"},
        {"[server]\n", {}, "server.toml: app: at least one [[app]] table"},
        {"[server\n", {}, "server.toml:1:"},
        {app + "[[app]]\napi_key = \"k1\"\n", {}, "server.toml:10: app.api_key: is used by two apps"},
        {"[[app]]\napi_key = \"k 1\"\n", {}, "server.toml:2: app.api_key: must be letters"},
        {app,
         {{"DRIFTACE_SERVER_MESSAGE_PORT", "12x"}},
         "environment DRIFTACE_SERVER_MESSAGE_PORT: must be a whole number"},
        {app + "verify = \"yes\"\n", {}, "server.toml:9: app.verify: must be \"off\", \"mark\" or \"require\""},
        {"[server]\nseed_key = \"too-short\"\n" + app, {}, "server.toml:2: server.seed_key: must be at least 32"},
        {"[server]\nverify_queue = 0\n" + app, {}, "server.toml:2: server.verify_queue: must lie in 1 to"},
        {"[server]\nseed_valid_seconds = 10\n" + app, {}, "server.toml:2: server.seed_valid_seconds: must lie in 60"},
    };
    for (const auto& c : cases) {
        // Prints the input beside a failure, since the rows share the same checks.
        SCOPED_TRACE(c.text);
        const auto r = parse(c.text, c.env);
        EXPECT_FALSE(r.settings.has_value());
        // Only the start is compared, so the wording after it may change without touching the
        // table.
        EXPECT_TRUE(r.error.starts_with(c.expected)) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
    // The secret is never part of an error.
    const auto bad = parse("[[app]]\napi_key = \"k1\"\nsecret = \"tiny\"\n");
    // The secret is too short to be accepted, which forces an error about it; that error has to
    // name the key and leave out the value.
    EXPECT_EQ(bad.error.find("tiny"), std::string::npos) << bad.error;
    EXPECT_NE(bad.error.find("app.secret"), std::string::npos) << bad.error;
}

// Runs are checked unless an app says otherwise; the seed key, like the other secrets, comes from
// the environment, a file or the settings, and is never built in.
TEST(ServerSettings, RunChecksDefaultToRequireAndTheSeedKeyIsASecret) {
    const auto dev = parse(developmentFile());
    ASSERT_TRUE(dev.settings) << dev.error;
    EXPECT_EQ(dev.settings->apps[0].verify, VerifyMode::Require);
    EXPECT_TRUE(dev.settings->checksRuns());
    EXPECT_EQ(dev.settings->seedKey, "");
    EXPECT_EQ(dev.settings->verifyWorkers, 0);
    // Forty characters pass the minimum of 32 that the table above tests with "too-short".
    const std::string key(40, 'k');
    const auto fromEnv = parse(developmentFile(), {{"DRIFTACE_SERVER_SEED_KEY", key}});
    ASSERT_TRUE(fromEnv.settings) << fromEnv.error;
    EXPECT_EQ(fromEnv.settings->seedKey, key);
    // The first element spells out std::pair to give the list its element type; the second is
    // converted to it.
    for (const auto& [mode, expected] : {std::pair{"off", VerifyMode::Off}, {"mark", VerifyMode::Mark}}) {
        std::string text = developmentFile();
        // 18 is the length of verify = "require" with its quotes. If the development file no
        // longer holds that exact text, find returns npos and replace throws, so the test cannot
        // pass on an unchanged file.
        text.replace(text.find("verify = \"require\""), 18, std::string("verify = \"") + mode + "\"");
        const auto loaded = parse(text);
        ASSERT_TRUE(loaded.settings) << loaded.error;
        EXPECT_EQ(loaded.settings->apps[0].verify, expected);
        EXPECT_EQ(loaded.settings->checksRuns(), expected != VerifyMode::Off);
    }
}

TEST(ServerSettings, AppSecretsComeFromFilesOrTheEnvironment) {
    // The three contents end in a line feed, in nothing and in a carriage return with line feed,
    // so each way a secret file may end is read once.
    const std::map<std::string, std::string> files = {{"/run/secrets/secret", "file-secret-0001\n"},
                                                      {"/run/secrets/phrase", "File#Phrase026"},
                                                      {"/run/secrets/token", "token-from-a-file-01\r\n"}};
    const auto readFile = [&](const std::string& path) -> std::optional<std::string> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    };
    // The first app takes its secret and pass phrase from files and the second has them inline, so
    // one parse covers both sources.
    const std::string text =
        "[server]\nadmin_token_file = \"/run/secrets/token\"\n"
        "[[app]]\napi_key = \"k1\"\nsecret_file = \"/run/secrets/secret\"\npass_phrase_file = \"/run/secrets/phrase\"\n"
        "salt = \"Salt1234\"\ninit_vector = \"DevInitVector#16\"\nshared_key = \"DevSharedKeyXYZ0\"\ngames = [5]\n"
        "[[app]]\napi_key = \"k2\"\nsecret = \"inline-secret\"\npass_phrase = \"Dev#Phrase2026\"\n"
        "salt = \"Salt1234\"\ninit_vector = \"DevInitVector#16\"\nshared_key = \"DevSharedKeyXYZ0\"\ngames = [6]\n";
    // The inner lambda copies vars because the parameter is gone once the outer one returns.
    const auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const std::string& var) -> std::optional<std::string> {
            const auto it = vars.find(var);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    auto loaded = parseSettings(text, "server.toml", env({}), readFile);
    ASSERT_TRUE(loaded.settings) << loaded.error;
    // Both the carriage return and the line feed are dropped, which leaves 20 characters.
    EXPECT_EQ(loaded.settings->adminToken, "token-from-a-file-01");
    EXPECT_EQ(loaded.settings->apps[0].secret, "file-secret-0001");  // the line break dropped
    EXPECT_EQ(loaded.settings->apps[0].passPhrase, "File#Phrase026");
    EXPECT_EQ(loaded.settings->apps[1].secret, "inline-secret");
    // DRIFTACE_APP_<N>_<KEY> (N from 1) wins over both.
    loaded = parseSettings(text, "server.toml", env({{"DRIFTACE_APP_2_SECRET", "env-secret-02"}}), readFile);
    ASSERT_TRUE(loaded.settings) << loaded.error;
    // The 2 in the variable's name is apps[1]. The check after it shows that the override reaches
    // that app alone.
    EXPECT_EQ(loaded.settings->apps[1].secret, "env-secret-02");
    EXPECT_EQ(loaded.settings->apps[0].secret, "file-secret-0001");

    struct Case {
        std::string text;
        std::string expected;
    };
    // These apps lack most keys, so each row also fixes an order: the named error must come before
    // any complaint about a missing key. The admin_port row sets no other port, so 7444 clashes
    // with a default.
    const Case cases[] = {
        {"[[app]]\napi_key = \"k1\"\nsecret = \"s\"\nsecret_file = \"/run/secrets/secret\"\n",
         "server.toml:4: app.secret_file: set either secret or secret_file"},
        {"[[app]]\napi_key = \"k1\"\nsecret_file = \"/nowhere\"\n",
         "server.toml:3: app.secret_file: cannot read /nowhere"},
        {"[server]\nlog_level = \"loud\"\n[[app]]\n", "server.toml:2: server.log_level: must be"},
        {"[server]\nadmin_port = 7444\n[[app]]\n", "server.toml:2: server.admin_port: must differ"},
        {"[server]\nadmin_host = \"0.0.0.0\"\n[[app]]\n", "server.toml: server.cert_file: development certificates"},
        {"[server]\npost_rate_per_ip = -1\n[[app]]\n", "server.toml:2: server.post_rate_per_ip: must be a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same readFile is passed, so in the first row the secret file is readable and the
        // refusal comes from setting both keys.
        const auto r = parseSettings(c.text, "server.toml", env({}), readFile);
        EXPECT_FALSE(r.settings.has_value());
        EXPECT_TRUE(r.error.starts_with(c.expected)) << r.error;
    }
}

}  // namespace
}  // namespace driftace::server

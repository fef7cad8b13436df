/*
 * Turns the TOML text of a settings file, together with environment variables and secret files,
 * into a checked ServerSettings value or a single error message. loadSettings reads the file and
 * supplies the real environment and file access; parseSettings does the rest through two lookup
 * functions, so it can run without either. Inside, read() fetches every value through Reader,
 * which prefers the environment where a key allows it, then the file, then a default. The first
 * problem found throws Failure, and parseSettings turns that into the returned message, so a
 * caller gets complete settings or none. Checks that compare several values run only after the
 * whole server table has been read, and the app tables come last.
 */
#include "server/settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <toml++/toml.h>

#include "server/credentials.h"

namespace driftace::server {
namespace {

// Thrown by Reader and caught in parseSettings. It does not derive from std::exception, so a
// handler for that type would not catch it.
struct Failure {
    std::string message;
};

using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// Fetches typed values from a TOML table and checks type and range on the way. It holds the file
// name for messages and the two lookups, but no parsed data, so one Reader serves the server table
// and every app table.
class Reader {
public:
    // `getenv` must be callable, since it is called without a test; `readFile` may be empty, and
    // then every `_file` key fails as unreadable.
    Reader(std::string name, Lookup getenv, Lookup readFile)
        : name_(std::move(name)), getenv_(std::move(getenv)), readFile_(std::move(readFile)) {}

    // Builds a message such as "name:12: server.host: must be a string". The line is left out when
    // `node` is null or carries no position, as happens when the key is not in the file. It never
    // returns, so callers may use the value they tested right after the call.
    [[noreturn]] void fail(const std::string& key, const toml::node* node, const std::string& message) const {
        std::string where = name_;
        if (node && node->source().begin.line > 0) where += ":" + std::to_string(node->source().begin.line);
        throw Failure{where + ": " + key + ": " + message};
    }
    // Names the variable instead of a file line, because the bad value did not come from the file.
    // The callers' messages leave the value itself out.
    [[noreturn]] void failEnv(const std::string& var, const std::string& message) const {
        throw Failure{"environment " + var + ": " + message};
    }

    // `section` only serves the error message; the lookup uses `table` and `key`. `fromEnv` is
    // false for app keys, whose names would otherwise give the same variable for every app.
    std::string string(const toml::table& table, const std::string& section, const std::string& key,
                       std::string fallback, bool fromEnv) const {
        if (fromEnv) {
            // A variable that is set but empty still counts and replaces the file's value with "".
            if (auto env = getenv_(envName(key))) return *env;
        }
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        if (auto v = node->value<std::string>()) return *v;
        fail(section + "." + key, node, "must be a string");
    }

    // A secret: from the environment variable `var` when set, else from the file named by
    // `key`_file (its last line break dropped), else from `key`; `key` and `key`_file exclude each other.
    std::string secret(const toml::table& table, const std::string& section, const std::string& key,
                       const std::string& var) const {
        // The variable's text is taken as it is: unlike a file's content, a trailing line break
        // stays and counts towards the length checks. When the variable is set, neither the file
        // nor the `_file` key is looked at, so a conflict between the two keys goes unreported.
        if (auto env = getenv_(var)) return *env;
        const std::string fileKey = key + "_file";
        const toml::node* fileNode = table.get(fileKey);
        // Without a `_file` key this is a plain string with "" as fallback, so a missing secret
        // reaches the checks in read() as empty. The environment is not asked again, as `var` was
        // tried above.
        if (!fileNode) return string(table, section, key, "", false);
        if (table.get(key)) fail(section + "." + fileKey, fileNode, "set either " + key + " or " + fileKey);
        const auto path = fileNode->value<std::string>();
        if (!path) fail(section + "." + fileKey, fileNode, "must be a string");
        const std::string file = credentialFile(*path, getenv_);
        auto text = readFile_ ? readFile_(file) : std::nullopt;
        if (!text) fail(section + "." + fileKey, fileNode, "cannot read " + file);
        // Drops at most one line break, LF before CR so that both parts of a Windows ending go:
        // "abc\r\n" becomes "abc", while "abc\n\n" keeps one LF.
        if (text->ends_with("\n")) text->pop_back();
        if (text->ends_with("\r")) text->pop_back();
        return *text;
    }

    // Takes no `fromEnv` flag: the environment is always asked first, so this suits server keys
    // only.
    double real(const toml::table& table, const std::string& section, const std::string& key, double fallback,
                double max) const {
        if (auto env = getenv_(envName(key))) {
            char* end = nullptr;
            const double v = std::strtod(env->c_str(), &end);
            // strtod stops at the first character it cannot use, so anything left over means the
            // text was not a plain number. The empty string needs its own test because there `end`
            // already points at the terminator. Writing the range as !(v >= 0 && v <= max) also
            // refuses NaN, for which both comparisons are false.
            if (env->empty() || *end != '\0' || !(v >= 0 && v <= max)) {
                failEnv(envName(key), "must be a number from 0 to " + std::to_string(static_cast<long long>(max)));
            }
            return v;
        }
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        // value<double>() also accepts a TOML integer, so both 5 and 5.0 are fine here.
        const auto v = node->value<double>();
        if (!v || !(*v >= 0 && *v <= max)) {
            // The limit is cast to a whole number so that 1e6 prints as 1000000, without the six
            // decimals std::to_string gives a double.
            fail(section + "." + key, node,
                 "must be a number from 0 to " + std::to_string(static_cast<long long>(max)));
        }
        return *v;
    }

    int integer(const toml::table& table, const std::string& section, const std::string& key, int fallback, int min,
                int max, bool fromEnv) const {
        if (fromEnv) {
            if (auto env = getenv_(envName(key))) {
                char* end = nullptr;
                // strtoll reports overflow only by setting errno and never clears it, so a value
                // left from an earlier call would look like a failure.
                errno = 0;
                const long long v = std::strtoll(env->c_str(), &end, 10);
                if (env->empty() || *end != '\0' || errno != 0) failEnv(envName(key), "must be a whole number");
                // The range is checked on the long long, before the cast: 4294967376 would
                // otherwise be cut to 80 and pass as a port.
                if (v < min || v > max) failEnv(envName(key), range(min, max));
                return static_cast<int>(v);
            }
        }
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        // value_exact takes only a TOML integer; value<int64_t>() would also convert 5.0 or true.
        const auto v = node->value_exact<int64_t>();
        if (!v) fail(section + "." + key, node, "must be a whole number");
        if (*v < min || *v > max) fail(section + "." + key, node, range(min, max));
        return static_cast<int>(*v);
    }

    // Read from the file alone. The fallback stands in for a missing key, not for an empty list:
    // `modes = []` gives an empty vector, which read() then refuses.
    std::vector<int32_t> integers(const toml::table& table, const std::string& section, const std::string& key,
                                  std::vector<int32_t> fallback) const {
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        const toml::array* array = node->as_array();
        if (!array) fail(section + "." + key, node, "must be a list of whole numbers");
        std::vector<int32_t> out;
        for (const auto& item : *array) {
            const auto v = item.value_exact<int64_t>();
            // 2147483647 is the largest int32_t, so the cast below loses nothing. The failing item
            // is passed as the node, so the message gives the line of that item in a list spread
            // over several lines.
            if (!v || *v < 0 || *v > 2147483647) fail(section + "." + key, &item, "must hold whole numbers from 0");
            out.push_back(static_cast<int32_t>(*v));
        }
        return out;
    }

    // A missing key gives an empty list. A variable replaces the file's list as a whole, and a
    // variable set to "" gives an empty list too.
    std::vector<std::string> strings(const toml::table& table, const std::string& section, const std::string& key,
                                     bool fromEnv) const {
        // From the environment: the list separated by commas or blanks.
        if (fromEnv) {
            if (auto env = getenv_(envName(key))) {
                std::vector<std::string> out;
                std::string item;
                // The added comma ends the last item, so no extra step is needed after the loop.
                // "a, b" is walked as "a, b,": the comma stores "a", the blank finds an empty item
                // and stores nothing, the last comma stores "b".
                for (const char c : *env + ",") {
                    if (c == ',' || c == ' ') {
                        // std::exchange hands the item over and leaves an empty string for the
                        // next one.
                        if (!item.empty()) out.push_back(std::exchange(item, {}));
                    } else {
                        item += c;
                    }
                }
                return out;
            }
        }
        const toml::node* node = table.get(key);
        if (!node) return {};
        const toml::array* array = node->as_array();
        if (!array) fail(section + "." + key, node, "must be a list of strings");
        std::vector<std::string> out;
        for (const auto& item : *array) {
            const auto v = item.value<std::string>();
            if (!v) fail(section + "." + key, &item, "must hold strings");
            out.push_back(*v);
        }
        return out;
    }

    // "message_port" becomes DRIFTACE_SERVER_MESSAGE_PORT. The cast to unsigned char is needed
    // because toupper is undefined for negative values other than EOF.
    static std::string envName(const std::string& key) {
        std::string name = "DRIFTACE_SERVER_";
        for (char c : key) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }

    const std::string& name() const { return name_; }

private:
    static std::string range(int min, int max) {
        return "must lie in " + std::to_string(min) + " to " + std::to_string(max);
    }
    std::string name_;
    Lookup getenv_;
    Lookup readFile_;
};

// True when every byte is visible ASCII: blanks, control characters and bytes of non-ASCII letters
// fail. An empty string passes, so callers test the length as well.
bool printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

// scheme://host[:port] in lower case, as a browser writes the Origin header: no path, no slash.
bool validOrigin(const std::string& origin) {
    std::string_view rest = origin;
    if (rest.starts_with("https://"))
        rest.remove_prefix(8);
    else if (rest.starts_with("http://"))
        rest.remove_prefix(7);
    else
        return false;
    if (rest.empty()) return false;
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '[' ||
               c == ']';
    });
}

bool isLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1"; }

// Each key allowed in [server], the `_file` forms of secrets included. A new setting needs an
// entry here as well as its read below; without the entry, a file that uses it is refused as
// having an unknown key.
const std::set<std::string> kServerKeys = {"host",
                                           "message_port",
                                           "score_port",
                                           "storage",
                                           "cert_file",
                                           "key_file",
                                           "admin_token",
                                           "board_size",
                                           "threads",
                                           "io_timeout_ms",
                                           "idle_timeout_ms",
                                           "max_batch",
                                           "board_max_age_ms",
                                           "admin_token_file",
                                           "admin_host",
                                           "admin_port",
                                           "max_connections",
                                           "max_connections_per_ip",
                                           "ipv6_prefix_length",
                                           "max_admin_connections",
                                           "post_rate_per_ip",
                                           "post_burst_per_ip",
                                           "post_rate_per_install",
                                           "post_burst_per_install",
                                           "log_level",
                                           "access_log",
                                           "retention_days",
                                           "allowed_origins",
                                           "web_root",
                                           "http_port",
                                           "verifier",
                                           "verify_workers",
                                           "verify_queue",
                                           "verify_timeout_ms",
                                           "seed_key",
                                           "seed_key_file",
                                           "seed_valid_seconds"};
// The same for [[app]] tables: five secrets, each with its `_file` form, and four keys without
// one.
const std::set<std::string> kAppKeys = {
    "api_key", "secret",      "pass_phrase",      "salt",      "init_vector",      "shared_key",     "games",
    "modes",   "secret_file", "pass_phrase_file", "salt_file", "init_vector_file", "shared_key_file", "verify"};

// Throws Failure at the first problem. Unknown names are refused before any value is read, so a
// misspelt key gives an error instead of a silent default.
ServerSettings read(const toml::table& root, const Reader& r) {
    for (const auto& [key, node] : root) {
        const std::string k(key.str());
        if (k != "server" && k != "app") r.fail(k, &node, "unknown table (expected [server] and [[app]])");
    }
    ServerSettings s;
    // Stands in when the file has no [server] table, so environment variables and defaults still
    // apply. It must live as long as the reference `server` below.
    toml::table empty;
    const toml::node* serverNode = root.get("server");
    if (serverNode && !serverNode->is_table()) r.fail("server", serverNode, "must be a table");
    const toml::table& server = serverNode ? *serverNode->as_table() : empty;
    for (const auto& [key, node] : server) {
        if (!kServerKeys.contains(std::string(key.str())))
            r.fail("server." + std::string(key.str()), &node, "unknown key");
    }
    // Here and below, the field's own initial value is passed as the fallback, so defaults are
    // kept in ServerSettings and not repeated here.
    s.host = r.string(server, "server", "host", s.host, true);
    s.messagePort = r.integer(server, "server", "message_port", s.messagePort, 0, 65535, true);
    s.scorePort = r.integer(server, "server", "score_port", s.scorePort, 0, 65535, true);
    s.storage = r.string(server, "server", "storage", s.storage, true);
    s.certFile = r.string(server, "server", "cert_file", s.certFile, true);
    s.keyFile = r.string(server, "server", "key_file", s.keyFile, true);
    s.adminToken = r.secret(server, "server", "admin_token", Reader::envName("admin_token"));
    s.boardSize = r.integer(server, "server", "board_size", s.boardSize, 1, 1000, true);
    s.threads = r.integer(server, "server", "threads", s.threads, 0, 256, true);
    s.ioTimeoutMs = r.integer(server, "server", "io_timeout_ms", s.ioTimeoutMs, 10, 600000, true);
    s.idleTimeoutMs = r.integer(server, "server", "idle_timeout_ms", s.idleTimeoutMs, 10, 3600000, true);
    s.maxBatch = r.integer(server, "server", "max_batch", s.maxBatch, 1, 100000, true);
    // PostgreSQL is there to be shared by several processes, which see only their own writes at
    // once: unless told otherwise, a board then serves for a second at most.
    const int boardMaxAgeDefault = s.storage.empty() ? s.boardMaxAgeMs : 1000;
    // Needs `storage` to have been read already, since the default follows from it. A value set
    // explicitly wins with either storage.
    s.boardMaxAgeMs = r.integer(server, "server", "board_max_age_ms", boardMaxAgeDefault, 0, 3600000, true);
    s.adminHost = r.string(server, "server", "admin_host", s.adminHost, true);
    s.adminPort = r.integer(server, "server", "admin_port", s.adminPort, 0, 65535, true);
    s.maxConnections = r.integer(server, "server", "max_connections", s.maxConnections, 0, 10000000, true);
    s.maxConnectionsPerIp =
        r.integer(server, "server", "max_connections_per_ip", s.maxConnectionsPerIp, 0, 10000000, true);
    s.ipv6PrefixLength = r.integer(server, "server", "ipv6_prefix_length", s.ipv6PrefixLength, 1, 128, true);
    s.maxAdminConnections =
        r.integer(server, "server", "max_admin_connections", s.maxAdminConnections, 1, 100000, true);
    s.postRatePerIp = r.real(server, "server", "post_rate_per_ip", s.postRatePerIp, 1e6);
    s.postBurstPerIp = r.integer(server, "server", "post_burst_per_ip", s.postBurstPerIp, 1, 1000000, true);
    s.postRatePerInstall = r.real(server, "server", "post_rate_per_install", s.postRatePerInstall, 1e6);
    s.postBurstPerInstall =
        r.integer(server, "server", "post_burst_per_install", s.postBurstPerInstall, 1, 1000000, true);
    s.logLevel = r.string(server, "server", "log_level", s.logLevel, true);
    s.accessLog = r.string(server, "server", "access_log", s.accessLog, true);
    s.retentionDays = r.integer(server, "server", "retention_days", s.retentionDays, 0, 36500, true);

    s.allowedOrigins = r.strings(server, "server", "allowed_origins", true);
    s.webRoot = r.string(server, "server", "web_root", s.webRoot, true);
    // The only port that may be -1. The comparison with the other ports further down covers values
    // above 0 only.
    s.httpPort = r.integer(server, "server", "http_port", s.httpPort, -1, 65535, true);
    s.verifier = r.string(server, "server", "verifier", s.verifier, true);
    s.verifyWorkers = r.integer(server, "server", "verify_workers", s.verifyWorkers, 0, 1024, true);
    s.verifyQueue = r.integer(server, "server", "verify_queue", s.verifyQueue, 1, 1000000, true);
    s.verifyTimeoutMs = r.integer(server, "server", "verify_timeout_ms", s.verifyTimeoutMs, 100, 600000, true);
    s.seedKey = r.secret(server, "server", "seed_key", Reader::envName("seed_key"));
    // From one minute to thirty days (2592000 seconds).
    s.seedValidSeconds =
        r.integer(server, "server", "seed_valid_seconds", s.seedValidSeconds, 60, 30 * 86400, true);

    // Finds the node whose line a message should show. It is null when the key is not in the file,
    // and the message then names the file without a line.
    const auto where = [&](const char* key) { return server.get(key); };
    for (const auto& origin : s.allowedOrigins) {
        if (!validOrigin(origin))
            r.fail("server.allowed_origins", where("allowed_origins"),
                   "\"" + origin + "\" is not an origin (scheme://host[:port] in lower case, no path)");
    }
    if (s.httpPort > 0 && (s.httpPort == s.messagePort || s.httpPort == s.scorePort)) {
        r.fail("server.http_port", where("http_port"), "must differ from message_port and score_port");
    }
    if (s.host.empty()) r.fail("server.host", where("host"), "must not be empty");
    if (s.logLevel != "error" && s.logLevel != "warn" && s.logLevel != "info" && s.logLevel != "debug") {
        r.fail("server.log_level", where("log_level"), "must be \"error\", \"warn\", \"info\" or \"debug\"");
    }
    // Zero is left out of the port comparisons, so several ports may be 0 at once.
    if (s.adminPort != 0 && (s.adminPort == s.messagePort || s.adminPort == s.scorePort)) {
        r.fail("server.admin_port", where("admin_port"), "must differ from message_port and score_port");
    }
    if (s.certFile.empty() && !isLoopback(s.adminHost)) {
        r.fail("server.cert_file", where("cert_file"),
               "development certificates serve loopback only; set cert_file and key_file to listen on " + s.adminHost);
    }
    if (s.messagePort != 0 && s.messagePort == s.scorePort) {
        r.fail("server.score_port", where("score_port"), "must differ from message_port");
    }
    // From here on an empty certFile means that both are empty, which the next check relies on
    // when it speaks of development certificates.
    if (s.certFile.empty() != s.keyFile.empty()) {
        r.fail("server.key_file", where("key_file"), "cert_file and key_file are set together or both left \"\"");
    }
    if (s.certFile.empty() && !isLoopback(s.host)) {
        r.fail("server.cert_file", where("cert_file"),
               "development certificates serve loopback only; set cert_file and key_file to listen on " + s.host);
    }
    // An empty token is accepted and turns the feature off; one that is set must meet the length
    // and character rules, wherever it came from.
    if (!s.adminToken.empty() && (s.adminToken.size() < 16 || !printable(s.adminToken))) {
        r.fail("server.admin_token", where("admin_token"),
               "must be at least 16 printable characters without blanks, or \"\" to disable /stats");
    }
    if (!s.seedKey.empty() && (s.seedKey.size() < 32 || !printable(s.seedKey))) {
        // The key may have come from either form, so the message points at the one present in the
        // file.
        r.fail("server.seed_key", where("seed_key") ? where("seed_key") : where("seed_key_file"),
               "must be at least 32 printable characters without blanks");
    }
    if (!s.storage.empty() && !s.storage.starts_with("postgresql://") && !s.storage.starts_with("postgres://")) {
        r.fail("server.storage", where("storage"), "must be \"\" (SQLite) or a postgresql:// URL");
    }

    const toml::node* appsNode = root.get("app");
    if (!appsNode) r.fail("app", nullptr, "at least one [[app]] table is needed");
    const toml::array* apps = appsNode->as_array();
    // The test for an array holding tables only is what lets the loop below dereference as_table()
    // without a null check.
    if (!apps || !apps->is_array_of_tables()) r.fail("app", appsNode, "must be [[app]] tables");
    std::set<std::string> keys;
    int index = 0;
    for (const auto& node : *apps) {
        // Raised before use, so the first table is number 1. The number follows the order in the
        // file: moving [[app]] tables around changes which variables belong to which app.
        ++index;
        const toml::table& t = *node.as_table();
        for (const auto& [key, value] : t) {
            if (!kAppKeys.contains(std::string(key.str())))
                r.fail("app." + std::string(key.str()), &value, "unknown key");
        }
        AppSettings a;
        // Comes from the file only. A missing key becomes "" and is refused by the check below.
        a.apiKey = r.string(t, "app", "api_key", "", false);
        // DRIFTACE_APP_<N>_<KEY>, N counting the [[app]] tables from 1.
        const auto var = [&](const char* key) {
            // For the second table and "salt" this gives DRIFTACE_APP_2_SALT.
            std::string name = "DRIFTACE_APP_" + std::to_string(index) + "_";
            for (const char* c = key; *c; ++c) name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            return name;
        };
        a.secret = r.secret(t, "app", "secret", var("secret"));
        a.passPhrase = r.secret(t, "app", "pass_phrase", var("pass_phrase"));
        a.salt = r.secret(t, "app", "salt", var("salt"));
        a.initVector = r.secret(t, "app", "init_vector", var("init_vector"));
        a.sharedKey = r.secret(t, "app", "shared_key", var("shared_key"));
        a.games = r.integers(t, "app", "games", {});
        a.modes = r.integers(t, "app", "modes", a.modes);
        // An app that says nothing gets the strictest mode; leaving out `verify` does not turn the
        // checks off.
        const std::string verify = r.string(t, "app", "verify", "require", false);
        if (verify == "off")
            a.verify = VerifyMode::Off;
        else if (verify == "mark")
            a.verify = VerifyMode::Mark;
        else if (verify == "require")
            a.verify = VerifyMode::Require;
        else
            r.fail("app.verify", t.get("verify"), "must be \"off\", \"mark\" or \"require\"");
        // Points at the key's line if the key is in the file, else at the app's table, for
        // instance when the value is missing or came from a variable or a `_file` key.
        const auto check = [&](const char* key, bool ok, const std::string& message) {
            if (!ok) r.fail(std::string("app.") + key, t.get(key) ? t.get(key) : &node, message);
        };
        // The API key travels unescaped in a URL query, so it is kept to characters that need none.
        check("api_key",
              !a.apiKey.empty() && std::all_of(a.apiKey.begin(), a.apiKey.end(),
                                               [](char c) {
                                                   return std::isalnum(static_cast<unsigned char>(c)) || c == '-' ||
                                                          c == '_' || c == '.';
                                               }),
              "must be letters, digits, '-', '_' or '.', not empty");
        // appForKey returns the first match, so a second app with the same key could never be
        // found. The test has to come before the insert, or each key would collide with itself.
        check("api_key", !keys.contains(a.apiKey), "is used by two apps");
        keys.insert(a.apiKey);
        // Sizes count bytes, not characters, so a non-ASCII letter in UTF-8 counts as two or more.
        // That matters here and for shared_key, which are not limited to printable ASCII.
        check("secret", a.secret.size() >= 8, "must be at least 8 characters");
        check("pass_phrase", a.passPhrase.size() == 14 && printable(a.passPhrase), "must be 14 printable characters");
        check("salt", a.salt.size() == 8 && printable(a.salt), "must be 8 printable characters");
        check("init_vector", a.initVector.size() == 16 && printable(a.initVector), "must be 16 printable characters");
        check("shared_key", a.sharedKey.size() == 16, "must be 16 characters");
        check("games", !a.games.empty(), "must list at least one game id");
        check("modes", !a.modes.empty(), "must list at least one mode");
        // `a` is moved from here and must not be used afterwards; `keys` holds its own copy of the
        // API key.
        s.apps.push_back(std::move(a));
    }
    return s;
}

}  // namespace

// One app with a mode other than off is enough; with no apps the answer is false.
bool ServerSettings::checksRuns() const {
    return std::any_of(apps.begin(), apps.end(), [](const AppSettings& a) { return a.verify != VerifyMode::Off; });
}

// Compares the whole key, case included, and returns nullptr for an unknown one. The pointer leads
// into `apps`, so it is valid only while these settings live and the vector is not changed.
const AppSettings* ServerSettings::appForKey(std::string_view apiKey) const {
    for (const auto& app : apps) {
        if (app.apiKey == apiKey) return &app;
    }
    return nullptr;
}

// `name` is used in messages only; nothing is opened under it. On success the error text is empty,
// on failure the settings are absent. Only the two exception types below become messages; others,
// such as running out of memory, reach the caller.
SettingsResult parseSettings(const std::string& text, const std::string& name,
                             const std::function<std::optional<std::string>(const std::string&)>& getenv,
                             const std::function<std::optional<std::string>(const std::string&)>& readFile) {
    Reader reader(name, getenv, readFile);
    try {
        toml::table root = toml::parse(text, name);
        return {read(root, reader), {}};
    } catch (const toml::parse_error& e) {
        // Puts syntax errors into the same "name:line: text" form that Reader::fail uses for bad
        // values.
        return {std::nullopt, name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description())};
    } catch (const Failure& f) {
        return {std::nullopt, f.message};
    }
}

SettingsResult loadSettings(const std::string& path) {
    // Opened in binary mode so the parser sees the bytes as stored.
    std::ifstream in(path, std::ios::binary);
    if (!in) return {std::nullopt, path + ": cannot be read"};
    std::ostringstream text;
    text << in.rdbuf();
    const auto getenv = [](const std::string& var) -> std::optional<std::string> {
        const char* v = std::getenv(var.c_str());
        // Only an unset variable gives nullopt; a variable set to nothing gives "", which Reader
        // treats as a value.
        if (!v) return std::nullopt;
        return std::string(v);
    };
    const auto readFile = [](const std::string& file) -> std::optional<std::string> {
        std::ifstream f(file, std::ios::binary);
        if (!f) return std::nullopt;
        // An empty file gives "" and not nullopt, so an empty secret file is refused by the length
        // check of its key where there is one, not as unreadable.
        std::ostringstream content;
        content << f.rdbuf();
        return content.str();
    };
    return parseSettings(text.str(), path, getenv, readFile);
}

}  // namespace driftace::server

// Settings of driftace-server: a TOML file with a [server] table and one [[app]] table per game
// maker's app, [server] keys overridable as DRIFTACE_SERVER_<KEY>. Values that would run the server
// insecurely are refused at load. Nothing here is ever written to the log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace driftace::server {

// How an app's scores rank: off (every stored score, runs not looked at), mark (every stored
// score, the ones whose run replayed marked as checked), require (only scores whose run replayed).
enum class VerifyMode { Off, Mark, Require };

struct AppSettings {
    std::string apiKey;
    std::string secret;
    // The pass-phrase cipher's values: checked for form, kept for the encodings that use them.
    std::string passPhrase;
    std::string salt;
    std::string initVector;
    std::string sharedKey;
    std::vector<int32_t> games;
    std::vector<int32_t> modes = {1, 2, 3};  // leaderboard modes accepted for every game of the app
    VerifyMode verify = VerifyMode::Require;
};

struct ServerSettings {
    std::string host = "127.0.0.1";
    int messagePort = 7444;  // 0: an ephemeral port (tests)
    int scorePort = 7445;
    std::string storage;   // "": SQLite in the data folder; else a postgresql:// URL
    std::string certFile;  // both "": development certificates made in the data folder
    std::string keyFile;
    std::string adminToken;  // "": /stats is disabled
    int boardSize = 100;
    int threads = 0;            // 0: one per core
    int ioTimeoutMs = 10000;    // each read and write of a request or response
    int idleTimeoutMs = 30000;  // a kept-alive connection without a new request
    int maxBatch = 512;         // writes per storage transaction
    // How long a cached board may serve; 0 keeps it until a write of this process changes it,
    // which suffices for one process. Several processes sharing a cluster each see only their
    // own writes, so there a second or so bounds how stale another process's board can get
    // (the default with a postgresql:// storage: 1000).
    int boardMaxAgeMs = 0;
    // The operator's listener: /metrics, /stats and the console. Loopback unless told otherwise.
    std::string adminHost = "127.0.0.1";
    int adminPort = 7446;
    // Connection limits; 0 for max_connections: the descriptor limit less a reserve. 0 per address: none.
    int maxConnections = 0;
    int maxConnectionsPerIp = 256;
    // Per-address limits (connections, posts) count an IPv6 client by this many leading bits.
    int ipv6PrefixLength = 64;
    // The admin listener's own budget, apart from max_connections: the operator gets in at the cap.
    int maxAdminConnections = 64;
    // Token buckets on posts to /msg.q: `rate` posts a second refill up to `burst`; rate 0 switches
    // the bucket off. Behind a balancer that hides the clients' addresses, set the address's to 0.
    double postRatePerIp = 20;
    int postBurstPerIp = 400;
    double postRatePerInstall = 2;
    int postBurstPerInstall = 300;
    std::string logLevel = "info";  // "error", "warn", "info" or "debug"
    std::string accessLog;          // "": none; "-": standard error; else a file appended to
    // Days after which tracking records lose their device identifier and location (pruned once a
    // day); 0 keeps them.
    int retentionDays = 400;
    // Pages of these origins ("https://play.example.org", scheme, host and port as a browser
    // sends them) may call both endpoints from their scripts; others get no CORS permission.
    std::vector<std::string> allowedOrigins;
    // A folder of the web build served on every listener (GET of any path that is no endpoint);
    // "": none.
    std::string webRoot;
    // A plain-HTTP listener on 127.0.0.1 only, serving both endpoints and the web root, so that
    // a browser on this machine plays a local build without certificate warnings. -1: off; 0:
    // an ephemeral port.
    int httpPort = -1;
    // Checking runs. The verifier program ("": driftace-verify beside the server's own program),
    // how many of it run (0: the cores less one, at least one), how many runs may wait for one
    // (more wait in the store and are taken up later), and how long one check may take.
    std::string verifier;
    int verifyWorkers = 0;
    int verifyQueue = 1024;
    int verifyTimeoutMs = 10000;
    // The key that signs seed tickets (at least 32 characters; every server of a cluster needs the
    // same). "": made once in the data folder, which serves a single server only.
    std::string seedKey;
    int seedValidSeconds = 172800;  // how long an issued seed may be played and posted
    std::vector<AppSettings> apps;

    // True when some app checks runs (verify is not off).
    bool checksRuns() const;

    // The app owning an API key, or nullptr.
    const AppSettings* appForKey(std::string_view apiKey) const;
};

struct SettingsResult {
    std::optional<ServerSettings> settings;
    std::string error;  // one line naming the file, the key and the line when settings is empty
};

// Reads `path`, applies the environment's DRIFTACE_SERVER_<KEY> values and checks everything.
SettingsResult loadSettings(const std::string& path);
// The same from text (`name` stands for the file in errors), with an explicit environment lookup
// and an explicit file reader for the `*_file` keys (nullopt: the file cannot be read).
SettingsResult parseSettings(const std::string& text, const std::string& name,
                             const std::function<std::optional<std::string>(const std::string&)>& getenv,
                             const std::function<std::optional<std::string>(const std::string&)>& readFile = {});

}  // namespace driftace::server

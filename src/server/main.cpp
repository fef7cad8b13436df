// driftace-server [--settings FILE] [--data-dir DIR]: the message and score endpoints over HTTPS.
// Prints "ready message_port=N score_port=M admin_port=K" (and " http_port=L" with the plain
// loopback listener) on standard output once all listen (and tells systemd READY=1); SIGINT or
// SIGTERM stops accepting, lets requests in flight finish, closes storage and exits 0; SIGHUP reads
// the certificate and key again.
//
// driftace-server backup --to FILE [--settings FILE] [--data-dir DIR]: a consistent copy of the
// SQLite store, also while a server runs on it.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>
#include <tuple>

#include "server/credentials.h"
#include "server/dev_certs.h"
#include "server/http_server.h"
#include "server/loopback_http.h"
#include "server/paths.h"
#include "server/seeds.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/storage/admin_store.h"
#include "server/storage/storage.h"
#include "server/systemd_notify.h"
#include "server/web_front.h"

namespace {

// Descriptors reserved beside the connections: storage files and sockets, logs, the listeners.
constexpr rlim_t kReservedDescriptors = 128;

// Raises the soft descriptor limit to the hard one (1024 soft is the usual default, far below
// what a server holding idle keep-alive connections needs); returns the limit in force.
rlim_t raiseDescriptorLimit() {
    rlimit limit{};
    // If the limit cannot be read, the usual soft default is assumed, so the connection limit
    // derived from it stays modest.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        // Only the soft value changes; a process may raise that up to its hard limit without
        // privileges. If the call is refused, the old limit is returned.
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

const char* const kUsage =
    "usage: driftace-server [--settings FILE] [--data-dir DIR]\n"
    "       driftace-server backup --to FILE [--settings FILE] [--data-dir DIR]\n"
    "The maker's message server and score server (HTTPS); `backup` writes a consistent copy of\n"
    "the SQLite store to FILE, also while a server runs on it.\n"
    "\n"
    "  --settings FILE   settings (default: the first of $XDG_CONFIG_HOME/driftace/server.toml\n"
    "                    (else ~/.config/...), /etc/driftace/server.toml,\n"
    "                    <prefix>/share/driftace/server.toml)\n"
    "  --data-dir DIR    database and development certificates (default: $STATE_DIRECTORY under\n"
    "                    systemd, else $XDG_DATA_HOME/driftace/server, else\n"
    "                    ~/.local/share/driftace/server)\n"
    "  --to FILE         where backup writes the copy\n"
    "  --version         print the version and exit\n"
    "  -h, --help        print this help and exit\n"
    "\n"
    "Every [server] key can be overridden as DRIFTACE_SERVER_<KEY>. Prints\n"
    "\"ready message_port=N score_port=M admin_port=K\" once listening; SIGINT or SIGTERM stops it\n"
    "(exit 0), SIGHUP reads the certificate and key again.\n"
    "Exit codes: 0 stopped, 1 failed while serving, 2 bad options or settings.\n";

// Returns the exit code for bad options or settings, so that main can report and leave in one
// statement.
int fail(const std::string& line) {
    std::cerr << "driftace-server: " << line << "\n";
    return 2;
}

// Copies the SQLite file of the data folder. An empty `storage` setting means SQLite; otherwise
// the command does not fit the settings and exits with 2, while a copy that fails exits with 1.
int backup(const driftace::server::ServerSettings& settings, const std::filesystem::path& dataDir,
           const std::filesystem::path& to) {
    using namespace driftace::server;
    if (!settings.storage.empty()) {
        std::cerr << "driftace-server: the storage is PostgreSQL; back it up with pg_dump, e.g.\n"
                     "  pg_dump --format=custom --file=driftace.dump \"$DRIFTACE_SERVER_STORAGE\"\n"
                     "and restore with pg_restore --clean --if-exists --dbname=URL driftace.dump\n";
        return 2;
    }
    try {
        const uintmax_t bytes = backupSqliteStorage(dataDir / "driftace.db", to);
        std::cout << "backup of " << (dataDir / "driftace.db").string() << " written to " << to.string() << " ("
                  << bytes << " bytes)" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "driftace-server: backup failed: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace driftace::server;
    std::string settingsFile;
    std::filesystem::path dataDir;
    // The command counts only as the first argument; option parsing then starts behind it.
    const bool backupCommand = argc > 1 && std::string(argv[1]) == "backup";
    std::filesystem::path backupTo;
    for (int i = backupCommand ? 2 : 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "driftace-server " << DRIFTACE_VERSION << "\n";
            return 0;
        }
        // An option that is last on the line has no value, fails the `i + 1 < argc` test and ends
        // as an unknown argument. The same happens to --to without the backup command.
        if (backupCommand && arg == "--to" && i + 1 < argc) {
            backupTo = argv[++i];
        } else if (arg == "--settings" && i + 1 < argc) {
            settingsFile = argv[++i];
        } else if (arg == "--data-dir" && i + 1 < argc) {
            dataDir = argv[++i];
        } else {
            return fail("unknown argument " + arg + " (try --help)");
        }
    }
    std::string error;
    // The search runs only when no file was named, so a wrong --settings path is never replaced
    // silently by a default one.
    if (settingsFile.empty()) {
        const auto found = findSettingsFile(error);
        if (!found) return fail(error);
        settingsFile = found->string();
    }
    if (dataDir.empty()) {
        const auto found = defaultDataDir(error);
        if (!found) return fail(error);
        dataDir = *found;
    }
    // Not const: the seed key may be filled in later through `loaded`, and the `settings`
    // reference below then shows it.
    SettingsResult loaded = loadSettings(settingsFile);
    if (!loaded.settings) {
        std::cerr << "driftace-server: " << loaded.error << "\n";
        return 2;
    }
    const ServerSettings& settings = *loaded.settings;
    // Branches off before the data folder is created or its mode changed, and before any listener
    // is set up, so a backup leaves a running server's setup alone.
    if (backupCommand) {
        if (backupTo.empty()) return fail("backup needs --to FILE (try --help)");
        return backup(settings, dataDir, backupTo);
    }
    // Writing to a connection the peer has closed would otherwise kill the process; with the
    // signal ignored the write returns an error.
    std::signal(SIGPIPE, SIG_IGN);
    setLogLevel(settings.logLevel);
    // Few allocator arenas: with one per thread, memory freed after a flood stays scattered over
    // arenas that are never given back.
    mallopt(M_ARENA_MAX, 2);
    // Done before the connection limit is worked out, since that depends on the limit actually in
    // force.
    const rlim_t descriptors = raiseDescriptorLimit();

    // The objects below are destroyed in reverse order, so the listeners go before the front, the
    // front before the service, and the service before the stores it uses. Keep that order when
    // adding one.
    try {
        // An existing folder is no error. The mode below restricts it to its owner, as it can hold
        // the development key and the seed key beside the database.
        std::filesystem::create_directories(dataDir);
        ::chmod(dataDir.c_str(), 0700);
        HttpServerOptions options;
        options.host = settings.host;
        options.messagePort = static_cast<uint16_t>(settings.messagePort);
        options.scorePort = static_cast<uint16_t>(settings.scorePort);
        std::tie(options.certificateFile, options.keyFile) =
            credentialPair(settings.certFile, settings.keyFile, processEnv);
        // With no certificate configured, a development pair kept in the data folder replaces
        // whatever was put in the options above.
        if (settings.certFile.empty()) {
            const CertificateFiles dev = ensureDevelopmentCertificates(dataDir);
            options.certificateFile = dev.certificate.string();
            options.keyFile = dev.key.string();
        } else {
            // A key the server may not read is the operator's to fix: no restart would help.
            for (const std::string& file : {options.certificateFile, options.keyFile}) {
                if (!std::ifstream(file)) return fail("cannot read " + file + ": " + std::strerror(errno));
            }
        }
        // hardware_concurrency() may return 0 when the number is unknown, hence the floor of one
        // thread.
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        options.threads = settings.threads > 0 ? settings.threads : static_cast<int>(cores);
        options.ioTimeout = std::chrono::milliseconds(settings.ioTimeoutMs);
        options.idleTimeout = std::chrono::milliseconds(settings.idleTimeoutMs);
        options.adminHost = settings.adminHost;
        options.adminPort = static_cast<uint16_t>(settings.adminPort);
        // The reserve is taken off whole only when at least as much remains for connections: a
        // limit of 1024 gives 896. A small one is halved, so 200 gives 100. At 256 both ways give
        // 128, so there is no jump.
        const size_t fit =
            descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
        // A setting of 0 or less means as many as the descriptors allow; a positive one is taken
        // as it is, without comparing it to that figure.
        options.maxConnections = settings.maxConnections > 0 ? static_cast<size_t>(settings.maxConnections) : fit;
        options.maxConnectionsPerIp = static_cast<size_t>(settings.maxConnectionsPerIp);
        options.ipv6PrefixLength = settings.ipv6PrefixLength;
        options.maxAdminConnections = static_cast<size_t>(settings.maxAdminConnections);

        // The pool is as large as the number of server threads.
        std::unique_ptr<Storage> storage = openStorage(
            settings.storage, dataDir, StorageOptions{.maxBatch = settings.maxBatch, .poolSize = options.threads});
        std::unique_ptr<AdminStore> admin = openAdminStore(settings.storage, dataDir);
        // Stays null when the settings ask for no run checks, and the service is then given a null
        // pointer.
        std::unique_ptr<RunCheckStore> checks;
        if (settings.checksRuns()) {
            // Without a key in the settings (one server alone), the data folder keeps one.
            if (settings.seedKey.empty()) {
                // Written into the loaded settings before the service is built from them.
                loaded.settings->seedKey = ensureSeedKey(dataDir);
                // Servers sharing a database check one another's tickets: each with a key of its
                // own would turn away the runs whose seeds another issued.
                if (!settings.storage.empty())
                    logAt(LogLevel::Warn, "seed_key is not set: the seed key of " + (dataDir / "seed.key").string() +
                                              " serves this server alone; give every server of a cluster the same");
            }
            checks = openRunCheckStore(settings.storage, dataDir);
        }
        Service service(settings, *storage, {}, admin.get(), checks.get());
        // Only SQLite keeps its database in the data folder, so with PostgreSQL there is nothing
        // there to watch.
        if (settings.storage.empty()) service.watchWritable(dataDir);
        WebFront front(settings, service);
        HttpServer server(options, front);
        // A negative port leaves the plain listener out; 0 lets the system choose one. It shares
        // the front with the HTTPS server and accepts from its construction on, before
        // server.start().
        std::unique_ptr<LoopbackHttpListener> plain;
        if (settings.httpPort >= 0)
            plain = std::make_unique<LoopbackHttpListener>(static_cast<uint16_t>(settings.httpPort), options, front);

        std::promise<void> stopRequested;
        auto stopped = stopRequested.get_future();
        // A promise can be set only once and a second set_value() would throw, so a repeated stop
        // signal must not reach it.
        std::once_flag once;
        // Reads the certificate again while serving. systemd is told RELOADING=1 first and READY=1
        // at the end, also after a failure, because the server goes on with the certificate it
        // has.
        const auto reload = [&] {
            notifySystemd("RELOADING=1");
            std::string problem;
            if (settings.certFile.empty()) {
                problem = server.reloadCertificate();
            } else {
                // The pair is looked up again as at the start, so a change in where the
                // credentials lie is followed.
                const auto [certificate, key] = credentialPair(settings.certFile, settings.keyFile, processEnv);
                problem = server.reloadCertificate(certificate, key);
            }
            // Runs whatever became of the certificate, so the same signal also serves log
            // rotation.
            service.reopenAccessLog();
            if (problem.empty()) {
                logLine("SIGHUP: certificate and key read again; new connections use them");
            } else {
                logAt(LogLevel::Error, "SIGHUP: " + problem + "; the previous certificate stays");
            }
            notifySystemd("READY=1");
        };
        server.start(
            true, [&] { std::call_once(once, [&] { stopRequested.set_value(); }); }, reload);
        // The ports are asked of the server, so the log and the ready line show those actually
        // bound.
        logLine("listening on " + settings.host + ": message endpoint port " + std::to_string(server.messagePort()) +
                ", score endpoint port " + std::to_string(server.scorePort()) + ", admin endpoint " +
                settings.adminHost + ":" + std::to_string(server.adminPort()) + ", " + std::to_string(options.threads) +
                " threads, at most " + std::to_string(options.maxConnections) + " connections, storage " +
                (settings.storage.empty() ? (dataDir / "driftace.db").string() : std::string("PostgreSQL")) +
                (settings.adminToken.empty() ? ", /stats and the console disabled" : ""));
        if (plain) logLine("plain HTTP for this machine's browser on 127.0.0.1 port " + std::to_string(plain->port()));
        if (!settings.webRoot.empty()) logLine("serving the web files of " + settings.webRoot);
        std::cout << "ready message_port=" << server.messagePort() << " score_port=" << server.scorePort()
                  << " admin_port=" << server.adminPort();
        if (plain) std::cout << " http_port=" << plain->port();
        // The flush matters: standard output to a pipe is buffered, and a parent process waiting
        // for the ready line would not see it.
        std::cout << std::endl;
        notifySystemd("READY=1\nSTATUS=serving");

        // The main thread sleeps here until the stop callback fulfils the promise.
        stopped.wait();
        notifySystemd("STOPPING=1");
        logLine("stopping: finishing requests in flight");
        // The extra second lets a request that runs into its own I/O timeout end first: 10000 ms
        // gives 11 s. In the callback the plain listener stops before the board work is finished,
        // so it brings no new requests, and storage closes last because both may still need it.
        server.shutdown(options.ioTimeout + std::chrono::seconds(1), [&] {
            if (plain) plain->stop();
            service.finishBoardWork();
            storage->close();
        });
        logLine("stopped");
        return 0;
    } catch (const std::exception& e) {
        // Anything thrown during setup or serving ends here, a port that cannot be bound included,
        // and exits with 1 rather than the 2 used for bad options.
        std::cerr << "driftace-server: " << e.what() << "\n";
        return 1;
    }
}

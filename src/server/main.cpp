// driftace-server --settings FILE [--data-dir DIR]: the message and score endpoints over HTTPS.
// Prints "ready message_port=N score_port=M" on standard output once both listen; SIGINT or
// SIGTERM stops accepting, lets requests in flight finish, closes storage and exits 0.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "server/dev_certs.h"
#include "server/http_server.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/storage/storage.h"

namespace {

std::filesystem::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "driftace/server";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/driftace/server";
}

int usage(const char* error) {
    if (error) std::cerr << "driftace-server: " << error << "\n";
    std::cerr << "usage: driftace-server --settings FILE [--data-dir DIR]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace driftace::server;
    std::string settingsFile;
    std::filesystem::path dataDir = defaultDataDir();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return usage(nullptr), 0;
        if (arg == "--settings" && i + 1 < argc) {
            settingsFile = argv[++i];
        } else if (arg == "--data-dir" && i + 1 < argc) {
            dataDir = argv[++i];
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (settingsFile.empty()) return usage("--settings is required");
    SettingsResult loaded = loadSettings(settingsFile);
    if (!loaded.settings) {
        std::cerr << "driftace-server: " << loaded.error << "\n";
        return 2;
    }
    const ServerSettings& settings = *loaded.settings;
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::filesystem::create_directories(dataDir);
        ::chmod(dataDir.c_str(), 0700);
        HttpServerOptions options;
        options.host = settings.host;
        options.messagePort = static_cast<uint16_t>(settings.messagePort);
        options.scorePort = static_cast<uint16_t>(settings.scorePort);
        options.certificateFile = settings.certFile;
        options.keyFile = settings.keyFile;
        if (settings.certFile.empty()) {
            const CertificateFiles dev = ensureDevelopmentCertificates(dataDir);
            options.certificateFile = dev.certificate.string();
            options.keyFile = dev.key.string();
        }
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        options.threads = settings.threads > 0 ? settings.threads : static_cast<int>(cores);
        options.ioTimeout = std::chrono::milliseconds(settings.ioTimeoutMs);
        options.idleTimeout = std::chrono::milliseconds(settings.idleTimeoutMs);

        std::unique_ptr<Storage> storage = openStorage(
            settings.storage, dataDir, StorageOptions{.maxBatch = settings.maxBatch, .poolSize = options.threads});
        Service service(settings, *storage);
        HttpServer server(options, service);

        std::promise<void> stopRequested;
        auto stopped = stopRequested.get_future();
        std::once_flag once;
        server.start(true, [&] { std::call_once(once, [&] { stopRequested.set_value(); }); });
        logLine("listening on " + settings.host + ": message endpoint port " + std::to_string(server.messagePort()) +
                ", score endpoint port " + std::to_string(server.scorePort()) + ", " + std::to_string(options.threads) +
                " threads, storage " +
                (settings.storage.empty() ? (dataDir / "driftace.db").string() : std::string("PostgreSQL")) +
                (settings.adminToken.empty() ? ", /stats disabled" : ""));
        std::cout << "ready message_port=" << server.messagePort() << " score_port=" << server.scorePort() << std::endl;

        stopped.wait();
        logLine("stopping: finishing requests in flight");
        server.shutdown(options.ioTimeout + std::chrono::seconds(1), [&] {
            service.finishBoardWork();
            storage->close();
        });
        logLine("stopped");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "driftace-server: " << e.what() << "\n";
        return 1;
    }
}

// The real server in the test process on ephemeral loopback ports, with development certificates
// and SQLite in a temporary folder, and a small TLS client that can send anything (truncated
// bodies, oversized ones, slow ones) and read the answer or see the connection close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/http_server.h"
#include "server/loopback_http.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/storage/admin_store.h"
#include "server/storage/run_check_store.h"
#include "server/storage/storage.h"
#include "server/web_front.h"
#include "support/temp_dir.h"

namespace driftace::server::testing {

inline constexpr const char* kApiKey = "devkey0001";
inline constexpr const char* kSecret = "devsecret0001";
inline constexpr const char* kAdminToken = "test-admin-token-0001";

// The development settings of config/server.toml with ephemeral ports.
ServerSettings testSettings();

// Wraps the storage the server opened (a test double around the real engine).
using StorageWrap = std::function<std::unique_ptr<Storage>(std::unique_ptr<Storage>)>;

class RunningServer {
public:
    // Starts at once; `dataDir` persists across restart().
    explicit RunningServer(ServerSettings settings, std::filesystem::path dataDir, std::function<double()> clock = {},
                           StorageWrap wrap = {});
    ~RunningServer();
    void restart();  // a clean stop (storage closed) and a start on new ports, same data
    void stop();

    uint16_t messagePort() const { return server_->messagePort(); }
    uint16_t scorePort() const { return server_->scorePort(); }
    uint16_t adminPort() const { return server_->adminPort(); }
    std::string messageUrl() const { return "https://127.0.0.1:" + std::to_string(messagePort()); }
    std::string scoreUrl() const { return "https://127.0.0.1:" + std::to_string(scorePort()); }
    // The plain loopback listener's port (settings.httpPort >= 0), else 0.
    uint16_t httpPort() const { return plain_ ? plain_->port() : 0; }
    std::string caFile() const { return (dataDir_ / "ca.pem").string(); }
    Storage& storage() { return *storage_; }
    Service& service() { return *service_; }
    AdminStore& admin() { return *admin_; }
    // The run-check store (null unless an app checks runs).
    RunCheckStore* checks() { return checks_.get(); }
    HttpServer& http() { return *server_; }
    ServerSettings& settings() { return settings_; }

private:
    void start();
    ServerSettings settings_;
    std::filesystem::path dataDir_;
    std::function<double()> clock_;
    StorageWrap wrap_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<AdminStore> admin_;
    std::unique_ptr<RunCheckStore> checks_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<WebFront> front_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<LoopbackHttpListener> plain_;
};

struct Reply {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    bool keepAlive = true;
};

// One TLS connection to 127.0.0.1:port that trusts only `caFile`.
class TlsConnection {
public:
    TlsConnection(uint16_t port, const std::string& caFile);
    ~TlsConnection();
    bool connected() const;
    // Sends raw bytes (a request or a part of one); false when the connection is gone.
    bool send(const std::string& bytes);
    // Reads one response; nullopt when the connection closed or nothing came within `timeout`.
    // `head`: the answer to a HEAD, whose length header announces a body that does not come.
    std::optional<Reply> read(std::chrono::milliseconds timeout = std::chrono::seconds(5), bool head = false);
    // True when the server closes the connection within `timeout` (without sending a response).
    bool closedByServer(std::chrono::milliseconds timeout);
    // Sends the TLS close alert without closing the socket.
    void closeNotify();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A whole request on a fresh connection: method, target, body, extra header lines ("Name: value").
std::optional<Reply> request(uint16_t port, const std::string& caFile, const std::string& method,
                             const std::string& target, const std::string& body = "",
                             const std::vector<std::string>& headers = {});
// The text of a request with a matching Content-Length.
std::string requestText(const std::string& method, const std::string& target, const std::string& body,
                        const std::vector<std::string>& headers = {}, bool keepAlive = true);

}  // namespace driftace::server::testing

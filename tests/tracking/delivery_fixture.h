// A test world for delivery: a loopback HTTPS message server, an engine whose HTTP client trusts
// only that server's CA, settings that point the message endpoint at it, and helpers to run
// frames and to decrypt what the server received.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/engine.h"
#include "platform/net/http.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "tracking/test_settings.h"

namespace tracking_test {

inline constexpr const char* kApiKey = "devkey0001";
inline constexpr const char* kSecret = "devsecret0001";

// The record key computed independently: SHA-1 of "0:" key "1:" secret, bytes 2 to 17.
inline std::string DecryptRecord(const std::string& body, const std::string& api_key = kApiKey,
                                 const std::string& secret = kSecret) {
    const std::string text = "0:" + api_key + "1:" + secret;
    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(body.size() + 16, '\0');
    int n = 0, tail = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, digest + 2, iv) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return "<does not decrypt>";
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

class DeliveryWorld {
public:
    explicit DeliveryWorld(const testing_support::HttpsTestServer::Options& options = {}, bool trust_server = true)
        : server_(options),
          settings_(MakeTrackingSettings(server_.baseUrl())),
          client_(&engine_.AddModule(std::make_shared<engine::HttpClient>(
              engine::HttpClient::Options{.ca_file = trust_server ? server_.caFile() : other_ca_file_()}))) {}

    testing_support::HttpsTestServer& server() { return server_; }
    engine::Engine& engine() { return engine_; }
    engine::HttpClient& client() { return *client_; }

    // Runs frames until `done` holds (at most `max_frames`); `each` runs after every frame.
    bool RunUntil(const std::function<bool()>& done, const std::function<void()>& each = {}, int max_frames = 20000) {
        for (int i = 0; i < max_frames; ++i) {
            if (done()) return true;
            engine_.RunFrame(1.0f / 60);
            if (each) each();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    // Runs frames until no request is in flight and no task runs any more.
    bool RunUntilIdle(int max_frames = 20000) {
        return RunUntil([this] { return client_->pending() == 0 && engine_.tasks().size() == 0; }, {}, max_frames);
    }

private:
    std::string other_ca_file_() {
        other_ca_ = std::make_unique<testing_support::TestCertificateAuthority>("Unrelated CA");
        const std::string path = dir_.file("unrelated-ca.pem");
        other_ca_->WriteCertificate(path);
        return path;
    }

    testing_support::TempDir dir_;
    std::unique_ptr<testing_support::TestCertificateAuthority> other_ca_;
    testing_support::HttpsTestServer server_;
    CurrentSettings settings_;
    engine::Engine engine_;
    engine::HttpClient* client_;
};

}  // namespace tracking_test

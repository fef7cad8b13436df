// A loopback HTTPS server for tests: its own test CA and server certificate made at run time, an
// ephemeral port on 127.0.0.1, every request recorded, responses chosen by the test.
//
//   testing_support::HttpsTestServer server;              // CA + certificate for 127.0.0.1, localhost
//   engine::HttpClient client({.ca_file = server.caFile()});  // trusts that CA only
//   ... POST to server.baseUrl() + "/msg.q?t=5004&a=key" ...
//   server.requests()[0].body
//
// A server that presents a certificate the client must reject: give it another authority's
// certificate (Options::issuer) or names that do not match (Options::names).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A certificate authority that lives for the test: an EC P-256 key and a self-signed CA certificate.
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& common_name = "DriftAce Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    struct Issued {
        std::string certificate_pem;
        std::string private_key_pem;
    };
    // A server certificate for these names: entries that parse as IP addresses become IP
    // alternative names, the others DNS names. Valid from an hour ago for a day.
    Issued IssueServerCertificate(const std::vector<std::string>& names) const;
    const std::string& certificatePem() const;
    // Writes the CA certificate as PEM; false when the file cannot be written.
    bool WriteCertificate(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string path;    // without the query
        std::string target;  // path and query as sent
        std::string body;
        std::multimap<std::string, std::string> headers;  // names as sent
        std::multimap<std::string, std::string> params;   // query parameters, decoded
        // The query as sent, without "?"; empty when there is none.
        std::string query() const;
        // First value of a header (names compared without case), empty when absent.
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
    };
    struct Response {
        int status = 200;
        std::string body = "1";
        std::string content_type = "text/plain";
        // After `body`, stream filler bytes without end (chunked) until the client goes away.
        bool endless = false;
    };
    using Responder = std::function<Response(const Request&)>;

    struct Options {
        // Names the certificate is issued for.
        std::vector<std::string> names = {"127.0.0.1", "localhost"};
        // The authority that signs the certificate; null: the server's own (see authority()).
        const TestCertificateAuthority* issuer = nullptr;
    };

    HttpsTestServer();
    explicit HttpsTestServer(Options options);
    // Stops the server and removes its files.
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    // True when the server listens.
    bool ok() const;
    int port() const;
    // "https://127.0.0.1:<port>" and "https://localhost:<port>".
    std::string baseUrl() const;
    std::string localhostUrl() const;
    // The server's own authority, and a PEM file of its certificate for the client's CA option.
    const TestCertificateAuthority& authority() const;
    const std::string& caFile() const;

    // Every request (GET and POST, any path) gets the responder's answer; by default 200 "1".
    void SetResponder(Responder responder);
    // Shorthand: every request gets this status and body.
    void RespondWith(int status, std::string body = "");
    // Requests from now on are recorded on arrival but answered only after ReleaseResponses (or
    // when the server stops), so a test decides when a reply can arrive.
    void HoldResponses();
    void ReleaseResponses();

    std::vector<Request> requests() const;
    size_t requestCount() const;
    void ClearRequests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support

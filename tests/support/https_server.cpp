/*
 * Runs a real HTTPS server on the loopback address for tests and creates the certificates it
 * presents. The server's constructor issues a certificate, writes its own authority's certificate
 * to a file for clients to trust, binds a free port and starts the accepting thread. GET and POST
 * requests share one handler, which records the request, waits while responses are held, and then
 * answers through the current responder. The test and the handler threads share that state under
 * one mutex. Certificate failures throw, while a server that cannot start leaves ok() false.
 */
#include "support/https_server.h"

// The system's cpp-httplib is a compiled library built with these; the header must see the same.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace testing_support {
namespace {

// OpenSSL objects must go back to their own free functions and not to delete. With these deleters
// they are released on every way out, including when Check throws.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

// The value uses OpenSSL's configuration syntax. Forms such as "hash" and "keyid:always" are
// computed from the certificates in the context, so the subject's public key must be set before
// this is called.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end because of -1, so the original still has to be freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// The result is unfinished: it has no issuer and no signature. Callers set the issuer, add
// extensions and sign last.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& common_name, long serial) {
    CertPtr cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate "not yet valid". It ends 24 hours from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    // This points at the name inside the certificate, so adding an entry changes the certificate
    // directly and nothing is to be freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    return cert;
}

std::string CertPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero. The text is
    // therefore copied by length before the BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
    // without a prompt.
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

bool IsIpAddress(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// One counter serves the whole process, so two authorities in a test program do not hand out the
// same serial number.
long NextSerial() {
    static std::atomic<long> serial{1};
    return serial++;
}

}  // namespace

// --- certificate authority ----------------------------------------------------------------------

struct TestCertificateAuthority::Impl {
    KeyPtr key;
    CertPtr cert;
    std::string pem;
};

TestCertificateAuthority::TestCertificateAuthority(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
    impl_->key = NewKey();
    impl_->cert = NewCertificate(impl_->key.get(), common_name, NextSerial());
    X509* c = impl_->cert.get();
    // Subject and issuer are the same name, which together with signing by its own key makes this
    // a self-signed root.
    X509_set_issuer_name(c, X509_get_subject_name(c));
    AddExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Certificates issued later refer to this identifier through "keyid:always", so the authority
    // must carry it.
    AddExtension(c, c, NID_subject_key_identifier, "hash");
    // The signature covers everything set so far, so any change after this would invalidate it.
    // X509_sign returns the signature's size, or 0 on failure.
    Check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "signing");
    impl_->pem = CertPem(c);
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// Each call makes a new key and leaves the authority unchanged. The result is PEM text for both,
// so the caller owns no OpenSSL objects.
TestCertificateAuthority::Issued TestCertificateAuthority::IssueServerCertificate(
    const std::vector<std::string>& names) const {
    KeyPtr key = NewKey();
    const std::string cn = names.empty() ? std::string("server") : names.front();
    CertPtr cert = NewCertificate(key.get(), cn, NextSerial());
    X509* c = cert.get();
    X509_set_issuer_name(c, X509_get_subject_name(impl_->cert.get()));
    AddExtension(c, impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(c, impl_->cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(c, impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    AddExtension(c, impl_->cert.get(), NID_subject_key_identifier, "hash");
    AddExtension(c, impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
    std::string alt;
    for (const auto& n : names) {
        if (!alt.empty()) alt += ",";
        alt += (IsIpAddress(n) ? "IP:" : "DNS:") + n;
    }
    if (!alt.empty()) AddExtension(c, impl_->cert.get(), NID_subject_alt_name, alt);
    Check(X509_sign(c, impl_->key.get(), EVP_sha256()) > 0, "signing");
    return {CertPem(c), KeyPem(key.get())};
}

const std::string& TestCertificateAuthority::certificatePem() const { return impl_->pem; }

bool TestCertificateAuthority::WriteCertificate(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << impl_->pem;
    return static_cast<bool>(out);
}

// --- server -------------------------------------------------------------------------------------

std::string HttpsTestServer::Request::query() const {
    // Splits at the first question mark, so "/a?b=1?c" gives "b=1?c". A target without one and a
    // target ending in one both give an empty string.
    const size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Header names are compared without regard to case, as HTTP requires. An absent header and an
// empty one both give "", and hasHeader() tells them apart.
std::string HttpsTestServer::Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

bool HttpsTestServer::Request::hasHeader(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    return false;
}

// The mutex guards requests, responder and holding, which the handler threads and the test both
// use.
struct HttpsTestServer::Impl {
    TestCertificateAuthority own_authority;
    TempDir dir;
    std::string ca_file;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = -1;

    mutable std::mutex mutex;
    std::condition_variable released;
    std::vector<Request> requests;
    Responder responder;
    bool holding = false;

    void Handle(const httplib::Request& req, httplib::Response& res) {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        r.body = req.body;
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        for (const auto& [k, v] : req.params) r.params.emplace(k, v);
        Responder answer;
        {
            // The request is recorded before the wait, so a test can see that a held request has
            // arrived. Waiting gives up the lock, which lets other requests be recorded and the
            // responder be changed meanwhile. The responder is read only afterwards, so one set
            // during the hold applies to the held requests.
            std::unique_lock lock(mutex);
            requests.push_back(r);
            released.wait(lock, [this] { return !holding; });
            answer = responder;
        }
        // The responder runs on a copy and outside the lock, so it may call methods of this server
        // without deadlock. When none is set, a default Response is sent.
        const Response out = answer ? answer(r) : Response{};
        res.status = out.status;
        if (!out.endless) {
            res.set_content(out.body, out.content_type.c_str());
            return;
        }
        // The provider runs after Handle has returned, so it keeps its own copy of the body. The
        // body goes out at offset 0, then blocks of 64 KiB follow without an end. Only a failed
        // write, such as after the client hangs up, stops it.
        res.set_chunked_content_provider(out.content_type, [body = out.body](size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && !body.empty() && !sink.write(body.data(), body.size())) return false;
            static const std::string filler(64 * 1024, 'x');
            return sink.write(filler.data(), filler.size());
        });
    }
};

HttpsTestServer::HttpsTestServer() : HttpsTestServer(Options{}) {}

HttpsTestServer::HttpsTestServer(Options options) : impl_(std::make_unique<Impl>()) {
    // Even when another authority signs, ca.pem holds this server's own one. A client that trusts
    // caFile() then rejects the server, which lets a test provoke a verification failure.
    const TestCertificateAuthority& issuer = options.issuer ? *options.issuer : impl_->own_authority;
    const auto issued = issuer.IssueServerCertificate(options.names);
    impl_->ca_file = impl_->dir.file("ca.pem");
    impl_->own_authority.WriteCertificate(impl_->ca_file);

    // cpp-httplib takes its own references to the certificate and key.
    BioPtr cert_bio(BIO_new_mem_buf(issued.certificate_pem.data(), static_cast<int>(issued.certificate_pem.size())));
    // These BIOs read straight from the strings in issued, which must therefore outlive them.
    BioPtr key_bio(BIO_new_mem_buf(issued.private_key_pem.data(), static_cast<int>(issued.private_key_pem.size())));
    CertPtr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
    Check(cert && key, "loading");
    impl_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
    // Returning early leaves the port at -1 and no thread started. ok() is then false, and the
    // destructor copes with that state.
    if (!impl_->server->is_valid()) return;

    // One request a connection: a kept-alive connection would hold the server's worker, and so the
    // end of every test, for the whole keep-alive timeout.
    impl_->server->set_keep_alive_max_count(1);
    // The handler holds a plain pointer to Impl. That works because Impl owns the server, which is
    // stopped before Impl goes away.
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->Handle(req, res);
    };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    // Binding happens here and not on the thread, so the port is known before anyone asks for the
    // base URL.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) return;
    impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
    // Bounded wait for the accept loop; the socket already listens, so requests queue meanwhile.
    for (int i = 0; i < 2000 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: held handlers are let go, stop() ends the accept loop, and only then can
// join() return. The thread is not joinable if the constructor gave up early.
HttpsTestServer::~HttpsTestServer() {
    ReleaseResponses();  // a held handler would keep stop() waiting
    if (impl_->server) impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool HttpsTestServer::ok() const { return impl_->port > 0 && impl_->server && impl_->server->is_running(); }
int HttpsTestServer::port() const { return impl_->port; }
// Both URLs reach the same port, but clients compare the host with the names in the certificate,
// so one may verify where the other does not.
std::string HttpsTestServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }
std::string HttpsTestServer::localhostUrl() const { return "https://localhost:" + std::to_string(impl_->port); }
const TestCertificateAuthority& HttpsTestServer::authority() const { return impl_->own_authority; }
const std::string& HttpsTestServer::caFile() const { return impl_->ca_file; }

void HttpsTestServer::SetResponder(Responder responder) {
    std::lock_guard lock(impl_->mutex);
    impl_->responder = std::move(responder);
}

void HttpsTestServer::RespondWith(int status, std::string body) {
    // The body is copied into every reply, so the same answer can be given any number of times.
    SetResponder([status, body = std::move(body)](const Request&) {
        Response r;
        r.status = status;
        r.body = body;
        return r;
    });
}

// Affects requests that have not yet passed the wait in Handle. Those already past it are answered
// as usual.
void HttpsTestServer::HoldResponses() {
    std::lock_guard lock(impl_->mutex);
    impl_->holding = true;
}

void HttpsTestServer::ReleaseResponses() {
    {
        // The flag changes under the lock so that a handler cannot check it, miss the notification
        // and then sleep on. Several handlers may be waiting, hence notify_all.
        std::lock_guard lock(impl_->mutex);
        impl_->holding = false;
    }
    impl_->released.notify_all();
}

// Returns a copy, so the caller can go through it while new requests come in.
std::vector<HttpsTestServer::Request> HttpsTestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

size_t HttpsTestServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

// Forgets the recorded requests only; the responder and a hold stay in force.
void HttpsTestServer::ClearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
}

}  // namespace testing_support

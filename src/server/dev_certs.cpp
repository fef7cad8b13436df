/*
 * Builds a trust chain for local TLS: a self-signed CA, then a server certificate signed by it,
 * each on a fresh P-256 key. ensureDevelopmentCertificates drives the work: newCertificate gives
 * an unsigned certificate, the issuer name and extensions are filled in, X509_sign seals it, and
 * the pem overloads turn the results into text for writePrivate. No file is written until both
 * signatures have succeeded. A failed check throws, and the unique_ptr aliases free the OpenSSL
 * objects on the way out.
 */
#include "server/dev_certs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace driftace::server {
namespace {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("development certificate: ") + what + " failed");
}

// The issuer must already hold its key identifier when "keyid:always" is asked for, since the
// value is copied from there. For the self-signed CA both arguments are the same certificate.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // The certificate appends its own copy (-1 means at the end), so ext still has to be freed
    // here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCertificate(EVP_PKEY* key, const char* commonName, int days) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // This is the most significant byte; clearing its top bit keeps the number positive within 16
    // bytes, so 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return cert;
}

std::string pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
    // data will point into the BIO's own memory, which goes away with bio, so the text is copied
    // into the returned string first.
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key is stored unencrypted, so it loads unattended and the
    // file mode is what guards it.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// Written next to the target and renamed into place, so a crash never leaves half a file.
void writePrivate(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path temp = path.string() + ".tmp";
    // The mode given to open counts only when the file is created; the fchmod below also covers a
    // leftover .tmp.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + temp.string());
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + temp.string());
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    std::filesystem::rename(temp, path);
}

}  // namespace

CertificateFiles ensureDevelopmentCertificates(const std::filesystem::path& dataDir) {
    CertificateFiles files{dataDir / "server.pem", dataDir / "server.key", dataDir / "ca.pem"};
    // One missing file remakes the whole set, with a new CA that clients have to trust afresh.
    if (std::filesystem::exists(files.certificate) && std::filesystem::exists(files.key) &&
        std::filesystem::exists(files.ca)) {
        return files;
    }
    Key caKey(EVP_EC_gen("P-256"));
    check(caKey != nullptr, "CA key");
    Cert ca = newCertificate(caKey.get(), "DriftAce development CA", 3650);
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    // pathlen:0 lets this CA sign server certificates but no further CAs.
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signing");

    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "server key");
    Cert cert = newCertificate(key.get(), "localhost", 825);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers the names and extensions set above.
    check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "server signing");

    // The CA's key is not kept: nothing else can ever be signed with it.
    writePrivate(files.key, pem(key.get()));
    // The server's own certificate must come first in a chain file, followed by its issuer.
    writePrivate(files.certificate, pem(cert.get()) + pem(ca.get()));
    writePrivate(files.ca, pem(ca.get()));
    return files;
}

}  // namespace driftace::server

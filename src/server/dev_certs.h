// Development certificates: a CA and a server certificate for 127.0.0.1 and localhost, made once
// in the data folder (ca.pem, server.pem, server.key, each mode 0600) and reused afterwards.
#pragma once

#include <filesystem>
#include <string>

namespace driftace::server {

struct CertificateFiles {
    std::filesystem::path certificate;  // the server's chain (server certificate, then the CA)
    std::filesystem::path key;
    std::filesystem::path ca;
};

// Makes the files unless all three exist. Throws std::runtime_error with a one-line reason.
CertificateFiles ensureDevelopmentCertificates(const std::filesystem::path& dataDir);

}  // namespace driftace::server

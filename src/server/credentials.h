// Files systemd hands the server as credentials (LoadCredential=): a bare name such as "tls.key"
// in a file setting names the credential, because the server's own user may not read the
// original. A reload's renewed copies ($RUNTIME_DIRECTORY/credentials, put there by the unit's
// reload command) win over the ones systemd copied at start ($CREDENTIALS_DIRECTORY).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace driftace::server {

using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The file `value` stands for: itself unless it is a bare name and systemd passed credentials.
std::string credentialFile(const std::string& value, const EnvLookup& getenv);
// The same for a certificate and its key, both from one place, so a renewal never pairs a new
// certificate with the old key.
std::pair<std::string, std::string> credentialPair(const std::string& certificate, const std::string& key,
                                                   const EnvLookup& getenv);
// The process environment.
std::optional<std::string> processEnv(const std::string& name);

}  // namespace driftace::server

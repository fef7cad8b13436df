/*
 * Reads the pass phrase, salt, initial vector and shared key from the settings into one parameter
 * set and installs it for the cipher.
 */
#include "tracking/utils/cipher_settings.h"

#include "tracking/utils/log_secrets.h"

namespace driftace {
namespace {

std::string SecretSetting(const engine::Settings& settings, const char* key) {
    std::string value = settings.GetString(key);
    // Masking happens before the value is handed on, so a new cipher secret should be read through
    // this helper too.
    MaskSecretInLog(value);
    return value;
}

}  // namespace

EncryptionParms CipherSettings(const engine::Settings& settings) {
    EncryptionParms p;
    p.encPassPhrase = SecretSetting(settings, "cipher.pass_phrase");
    p.encSaltValue = SecretSetting(settings, "cipher.salt");
    p.encInitVector = SecretSetting(settings, "cipher.init_vector");
    p.encKeyShared = SecretSetting(settings, "cipher.shared_key");
    return p;
}

void ConfigureEncryption(const engine::Settings& settings) { EncryptionParms::Configure(CipherSettings(settings)); }

}  // namespace driftace

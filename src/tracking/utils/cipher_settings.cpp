/*
 * Reads the cipher's secrets from the settings, each through one helper that registers it with the
 * log's mask, and installs them as the cipher's parameters.
 */
#include "tracking/utils/cipher_settings.h"

#include "tracking/utils/log_secrets.h"

namespace driftace {
namespace {

// Registers before returning, so the mask knows the value before a caller can log it.
std::string SecretSetting(const std::string& value) {
    MaskSecretInLog(value);
    return value;
}

}  // namespace

EncryptionParms CipherSettings(const engine::Settings& settings) {
    EncryptionParms p;
    p.encPassPhrase = SecretSetting(settings.values().cipher.pass_phrase);
    p.encSaltValue = SecretSetting(settings.values().cipher.salt);
    p.encInitVector = SecretSetting(settings.values().cipher.init_vector);
    p.encKeyShared = SecretSetting(settings.values().cipher.shared_key);
    return p;
}

void ConfigureEncryption(const engine::Settings& settings) { EncryptionParms::Configure(CipherSettings(settings)); }

}  // namespace driftace

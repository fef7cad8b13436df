// The pass-phrase cipher's parameters from the [cipher] settings. Its secrets are registered with
// the log's mask as they are read.
#pragma once

#include "platform/settings.h"
#include "wire/encryption.h"

namespace driftace {

EncryptionParms CipherSettings(const engine::Settings& settings);
// Makes the settings' parameters the ones the pass-phrase cipher uses.
void ConfigureEncryption(const engine::Settings& settings);

}  // namespace driftace

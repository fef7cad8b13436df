// The pass-phrase cipher's parameters come from the [cipher] settings, and its secrets are masked
// in the log once read.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/temp_dir.h"
#include "tracking/test_settings.h"
#include "tracking/utils/cipher_settings.h"

using driftace::Encryption;
using driftace::EncryptionParms;

namespace {

TEST(CipherSettings, ConfigureTheCipherAndMaskTheSecrets) {
    testing_support::LogCapture log;
    Encryption::ResetForTests();
    driftace::ConfigureEncryption(tracking_test::MakeTrackingSettings());
    const EncryptionParms p = EncryptionParms::Current();
    EXPECT_EQ(p.encPassPhrase, "Dev#Phrase2026");
    EXPECT_EQ(p.encSaltValue, "Salt1234");
    EXPECT_EQ(p.encInitVector, "DevInitVector#16");
    EXPECT_EQ(p.encKeyShared, "DevSharedKeyXYZ0");
    EXPECT_EQ(p.encPasswordIterations, 2);
    EXPECT_EQ(p.encKeySize, 256);
    // The configured cipher runs with them.
    const auto text = Encryption().Encrypt("hello record");
    ASSERT_TRUE(text);
    EXPECT_EQ(Encryption().Decrypt(*text, "Dev#Phrase2026", "Salt1234", 2, "DevInitVector#16", 256), "hello record");
    engine::Log::Line("pass Dev#Phrase2026 salt Salt1234 iv DevInitVector#16");
    EXPECT_EQ(log.lines().back(), "pass *** salt *** iv ***");
    Encryption::ResetForTests();
    EncryptionParms::Configure({});
}

}  // namespace

#include "tracking/delivery/message_data.h"

#include "platform/settings.h"
#include "tracking/data/user.h"

namespace driftace {

std::string MessageData::MessageEndpoint() {
    std::string base = engine::Settings::Current().GetString("servers.message");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/msg.q";
}

std::string MessageData::getEncodingString(int pTopic, EncodingType pEncodingType) {
    int code = 0;
    switch (pEncodingType) {
        case EncodingType::JsonFields: code = pTopic + 1; break;
        case EncodingType::JsonWrappedEncryptedString: code = pTopic + 2; break;
        case EncodingType::EncryptedString: code = pTopic + 3; break;
        case EncodingType::EncryptedBytes: code = pTopic + 4; break;
        case EncodingType::RawString: code = pTopic + 5; break;
    }
    return MessageEndpoint() + "?t=" + std::to_string(code) + "&a=" + User::getApiKey();
}

}  // namespace driftace

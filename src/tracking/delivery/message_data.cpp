#include "tracking/delivery/message_data.h"

#include "platform/net/http.h"
#include "platform/settings.h"
#include "tracking/data/user.h"

namespace driftace {

std::string MessageData::MessageEndpoint() {
    std::string base = engine::Settings::Current().values().servers.message;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/msg.q";
}

std::string MessageData::getEncodingString(int pTopic, EncodingType pEncodingType) {
    int code = 0;
    switch (pEncodingType) {
        // The session topic 2000 sent as EncryptedBytes gives 2004.
        case EncodingType::JsonFields: code = pTopic + 1; break;
        case EncodingType::JsonWrappedEncryptedString: code = pTopic + 2; break;
        case EncodingType::EncryptedString: code = pTopic + 3; break;
        case EncodingType::EncryptedBytes: code = pTopic + 4; break;
        case EncodingType::RawString: code = pTopic + 5; break;
    }
    return MessageEndpoint() + "?t=" + std::to_string(code) + "&a=" + User::getApiKey();
}

std::optional<std::string> MessageData::DeliveryFailure(const engine::HttpRequest& request) {
    if (request.isNetworkError() || request.isHttpError()) return request.error();
    // Catches replies that are no error to the HTTP layer but still not a 2xx.
    if (request.status() < 200 || request.status() >= 300)
        return "HTTP " + std::to_string(request.status()) + " is not an acknowledgement";
    // Only trailing blanks are forgiven: "1\r\n" counts as "1", but " 1" does not.
    std::string_view body = request.text();
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r' || body.back() == ' ')) body.remove_suffix(1);
    if (body != ResponseOk) return "the server did not acknowledge the record";
    return std::nullopt;
}

}  // namespace driftace

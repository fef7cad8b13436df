// Addressing of the message server: topic numbers, encodings and the request URL rule
// endpoint + "?t=" + (topic + encoding number) + "&a=" + API key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace engine {
class HttpRequest;
}

namespace driftace {

class MessageData {
public:
    static constexpr int TopicInstall = 1000;
    static constexpr int TopicSession = 2000;
    static constexpr int TopicScore = 3000;
    static constexpr int TopicUpdate = 4000;
    static constexpr int TopicTest = 0;
    static constexpr int TopicAnalytics = 5000;
    static constexpr int TopicDelivery = 6000;
    // The body with which the message server acknowledges a stored record.
    static constexpr std::string_view ResponseOk = "1";
    // Of a reply to a post no more than this many bytes are kept, the rest is discarded unread.
    static constexpr size_t ReplyBytesKept = 1024;

    // Why a finished post to the message server did not deliver its record, or nullopt when it
    // did: only a 2xx reply whose body is ResponseOk counts, so a redirect, a captive portal's
    // page or a proxy's empty 204 leaves the record queued.
    static std::optional<std::string> DeliveryFailure(const engine::HttpRequest& request);

    // How a record travels; the number added to the topic in the URL is the value + 1.
    enum class EncodingType {
        JsonFields = 0,
        JsonWrappedEncryptedString = 1,
        EncryptedString = 2,
        EncryptedBytes = 3,
        RawString = 4
    };

    // The [servers] message base address (trailing "/" dropped) + "/msg.q".
    static std::string MessageEndpoint();
    // The request URL of a topic and encoding, with the API key of the user data appended as is.
    // An encoding outside the table gives the code 0.
    static std::string getEncodingString(int pTopic, EncodingType pEncodingType);
    static std::string getEndpointUrl() { return MessageEndpoint(); }
};

}  // namespace driftace

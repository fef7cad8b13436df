// Addressing of the message server: topic numbers, encodings and the request URL rule
// endpoint + "?t=" + (topic + encoding number) + "&a=" + API key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
    static constexpr std::string_view ResponseOk = "1";  // nothing compares a response with it
    // Posts to the message server judge the reply by its status alone; of the body no more than
    // this many bytes are kept, the rest is discarded unread.
    static constexpr size_t ReplyBytesKept = 1024;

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

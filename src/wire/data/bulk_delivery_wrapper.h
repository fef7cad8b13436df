// One queued record: its id (also its key in the queue), the payload, the delivery status and the
// Unix time at which it was queued. The message queues carry record texts; the score queue carries
// score records. All payload kinds share one Status type.
#pragma once

#include <string>
#include <string_view>

#include "wire/uuid.h"

namespace driftace {

enum class BulkDeliveryWrapperStatus { Pending = 0, Delivered = 1, Failed = 2 };

template <class Payload = std::string>
struct BulkDeliveryWrapper {
    using Status = BulkDeliveryWrapperStatus;
    static constexpr std::string_view type = "w";

    Uuid uid;
    Payload o{};
    Status status = Status::Pending;
    double timestamp = 0;  // Unix time, seconds
};

// Keys of the wrapper's record text.
struct BulkDeliveryWrapperKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view uid = "u";
    static constexpr std::string_view status = "s";
    static constexpr std::string_view timestamp = "p";
    static constexpr std::string_view obj = "o";
};

}  // namespace driftace

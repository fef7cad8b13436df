// The tracking records that the message server has not accepted yet, kept in the preference
// store so that a refused post, a timeout or a killed process loses none. A record is kept when
// it is queued and released when it is delivered; the next launch sends what is left, oldest
// first (the server's ingestion is idempotent, so a record that arrived unconfirmed may go twice).
//
// Stored under PrefKey as one line a record: "<uid> <unix time> <record text>", the text with
// "%" and line breaks written as %25, %0A and %0D. At most MaxKept records: past that the oldest
// session and ad session records go first, so the one-time install record and the update records
// outlive any number of launches against a server that refuses them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "wire/data/bulk_delivery_wrapper.h"

namespace driftace {

class KeptRecords {
public:
    using Wrapper = BulkDeliveryWrapper<std::string>;
    static constexpr std::string_view PrefKey = "KorvalinKeptRecords";
    static constexpr size_t MaxKept = 200;

    // The kept records, oldest first. A line that does not read is dropped with a log line.
    static std::vector<Wrapper> Load();
    // Keeps one more record (past MaxKept the oldest repeatable ones go) and saves the store.
    static void Keep(const Wrapper& record);
    // Forgets the record `uid`, if it is kept, and saves the store.
    static void Release(const Uuid& uid);

    // The stored text of a list of records, and back (exposed for tests).
    static std::string Write(const std::vector<Wrapper>& records);
    static std::vector<Wrapper> Read(std::string_view text);
};

}  // namespace driftace

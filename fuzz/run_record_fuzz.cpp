// The run record's text, as a server's verifier reads it from a score post: any text decodes or is
// refused, and a record that decodes encodes back to the same text (one spelling per record).
#include <algorithm>
#include <string>

#include "fuzz_target.h"
#include "wire/run_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::Text(data, size);
    const auto record = driftace::DecodeRunRecord(text);
    if (!record) return 0;
    fuzz::Require(record->tapTicks.size() <= driftace::kRunRecordMaxTaps, "the taps are bounded");
    fuzz::Require(std::is_sorted(record->tapTicks.begin(), record->tapTicks.end()), "the taps ascend");
    fuzz::Require(driftace::EncodeRunRecord(*record) == text, "a decoded record encodes to its text");
    return 0;
}

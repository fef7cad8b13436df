// The record texts: the key=value parser, the value escapes, and the readers of the install,
// session, update and ad session records. Whatever a reader takes in must write and read back
// to the same text.
#include <string>

#include "fuzz_target.h"
#include "wire/record_helpers.h"
#include "wire/strings.h"

namespace {

template <class Helper>
void ReadWriteRead(std::string_view text) {
    driftace::Notes notes;
    auto first = Helper::DeserializeData(text, &notes);
    if (!first) return;
    const std::string written = Helper::SerializeData(*first);
    auto second = Helper::DeserializeData(written, &notes);
    fuzz::Require(second.has_value(), "a record that was read can be read again once written");
    fuzz::Require(Helper::SerializeData(*second) == written, "writing what was read is a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using driftace::Strings;
    const std::string_view text = fuzz::Text(data, size);
    driftace::Notes notes;
    if (auto map = Strings::keyValueParse(text, ',', &notes)) {
        for (const auto& [key, value] : *map)
            fuzz::Require(value.find('=') == std::string::npos && value.find(',') == std::string::npos,
                          "a parsed value holds no delimiter");
    }
    // The escapes undo each other for any text without "%".
    if (text.find('%') == std::string_view::npos) {
        const std::string encoded = Strings::encodeDataValues(text);
        fuzz::Require(encoded.find_first_of("=,|") == std::string::npos, "an escaped value holds no delimiter");
        fuzz::Require(Strings::decodeDataValues(encoded) == text, "escaping is undone");
    }
    ReadWriteRead<driftace::AppInstallDataHelper>(text);
    ReadWriteRead<driftace::AppSessionDataHelper>(text);
    ReadWriteRead<driftace::AppUpdateDataHelper>(text);
    ReadWriteRead<driftace::AdSessionDataHelper>(text);
    return 0;
}

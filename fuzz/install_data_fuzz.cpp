// The install data text that the plug-in sends and the store keeps: whatever reads must write and
// read back the same, and the install uid never holds a delimiter.
#include <string>

#include "fuzz_target.h"
#include "wire/record_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using driftace::InstallNativeCallbackDataHelper;
    driftace::Notes notes;
    auto first = InstallNativeCallbackDataHelper::DeserializeData(fuzz::Text(data, size), &notes);
    if (!first) return 0;
    fuzz::Require(first->installUid.find_first_of(",=") == std::string::npos, "the uid holds no delimiter");
    const std::string written = InstallNativeCallbackDataHelper::SerializeData(*first);
    auto second = InstallNativeCallbackDataHelper::DeserializeData(written, &notes);
    fuzz::Require(second.has_value(), "install data that was read can be read again once written");
    fuzz::Require(InstallNativeCallbackDataHelper::SerializeData(*second) == written,
                  "writing what was read is a fixed point");
    return 0;
}

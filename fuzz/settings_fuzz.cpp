// The settings file with the program's own schema and checks: any text loads, or fails with one
// printable line that names the file.
#include <string>

#include "app/settings_schema.h"
#include "fuzz_target.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (engine::Log::SetStderr(false), true);
    (void)quiet;
    engine::Settings settings = driftace::MakeSettings();
    std::string error;
    const bool ok =
        settings.LoadText(fuzz::Text(data, size), "fuzz.toml", error) && driftace::ValidateSettings(settings, error);
    if (!ok) {
        fuzz::Require(fuzz::OnePrintableLine(error), "an error is one printable line");
        fuzz::Require(error.find("fuzz.toml") != std::string::npos || error.rfind("environment ", 0) == 0,
                      "an error names the file");
    }
    return 0;
}

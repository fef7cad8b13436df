// The input script reader: any text either gives events or one error line naming its line.
#include <string>

#include "fuzz_target.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/script_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (engine::Log::SetStderr(false), true);
    (void)quiet;
    std::string error;
    auto script = engine::ScriptInput::Parse(std::string(fuzz::Text(data, size)), error);
    if (!script) {
        fuzz::Require(error.rfind("script line ", 0) == 0, "an error names its line");
        fuzz::Require(fuzz::OnePrintableLine(error), "an error is one printable line");
        return 0;
    }
    // Sampling the frames around the events must stay in range (the y flip, a tap's release).
    script->SetScreenHeight(1920);
    const long long last = script->lastFrame();
    for (long long frame : {0LL, 1LL, last - 1, last, last + 1}) {
        engine::InputState state;
        script->Sample(frame, state);
    }
    return 0;
}

// What Device's backend files (device_desktop.cpp, web/device.cpp) share with device.cpp and
// give it: the backend answers the machine's own questions, device.cpp the rest.
#pragma once

#include <string>

namespace engine {

// The first line of a file, "" when it cannot be read.
std::string ReadFirstLine(const char* path);
// The SHA-1 of `data` in lower-case hex.
std::string Sha1Hex(const std::string& data);
// The system's language as a locale or language tag ("de_DE.UTF-8", "en-gb"), "" when none is set.
std::string SystemLanguageTag();

}  // namespace engine

#include "platform/device.h"

#include <sys/random.h>

#include <cctype>
#include <fstream>

#include "platform/device_backend.h"
#include "platform/web/browser.h"

namespace engine {

// In a browser the device is the browser: its user agent is the model and the system, and the
// identifier is made once at random and kept in the data folder (browsers expose no machine id).
std::string Device::deviceModel() {
    const std::string agent = Browser::UserAgent();
    return agent.empty() ? "Web browser" : agent;
}

std::string Device::deviceUniqueIdentifier() {
    const std::string& data = persistentDataPath();
    const std::string path = data.empty() ? std::string() : data + "/device-id";
    static std::string made;  // without a data folder: one per page load
    if (!path.empty()) {
        const std::string kept = ReadFirstLine(path.c_str());
        if (kept.size() == 40 && kept.find_first_not_of("0123456789abcdef") == std::string::npos) return kept;
    } else if (!made.empty()) {
        return made;
    }
    unsigned char bytes[32];
    if (getentropy(bytes, sizeof bytes) != 0) return Sha1Hex("driftace:web:" + std::to_string(unixTime()));
    made = Sha1Hex(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    if (!path.empty()) {
        std::ofstream(path, std::ios::trunc) << made << '\n';
        Browser::PersistStorage();
    }
    return made;
}

std::string Device::operatingSystem() {
    const std::string agent = Browser::UserAgent();
    return agent.empty() ? "Web" : "Web " + agent;
}

std::string SystemLanguageTag() {
    std::string lang = Browser::LanguageTag();  // "en-GB": the first two letters name the language
    for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lang;
}

bool Device::internetReachable() { return Browser::Online(); }
std::string Device::platform() { return "WebGLPlayer"; }

}  // namespace engine

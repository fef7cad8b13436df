/*
 * Answers the platform-neutral Device queries: screen size, dpi and quitting go to the current
 * engine, while language, clock and data folder are worked out here. The data folder has two
 * homes, a slot in the current engine's state and a process-wide string, and whether an engine is
 * current decides which one a call touches. ReadFirstLine and Sha1Hex serve the backend, which in
 * turn supplies the raw language tag through SystemLanguageTag.
 */
#include "platform/device.h"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>

#include "platform/device_backend.h"
#include "platform/engine.h"

namespace engine {
namespace {

// Per process: the data folder the program was given. A game may have its own (set while its
// engine is current), so games in one process keep their files apart.
std::string& ProcessDataPath() {
    static std::string path;
    return path;
}

// An empty path means this game was given no folder of its own, so DataPath falls through to the
// process's.
struct GameDataPath {
    std::string path;
};

// The reference may point into the current engine's state, so it must not be kept beyond that
// engine's life.
std::string& DataPath() {
    if (Engine::HasCurrent())
        if (auto& game = Engine::Current().state<GameDataPath>().path; !game.empty()) return game;
    return ProcessDataPath();
}

}  // namespace

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Each byte yields two digits, high half first: 0x3f becomes "3f", so the 20-byte digest gives 40
// characters.
std::string Sha1Hex(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    static constexpr const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 0xF]);
    }
    return out;
}

int Device::screenWidth() { return Engine::Current().screenWidth(); }
int Device::screenHeight() { return Engine::Current().screenHeight(); }
float Device::dpi() { return Engine::Current().dpi(); }

std::string Device::engineVersion() { return std::string("DriftAce Engine ") + DRIFTACE_VERSION; }

std::string Device::systemLanguage() {
    static const std::map<std::string, std::string> names = {
        {"af", "Afrikaans"},  {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},  {"cs", "Czech"},
        {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},     {"en", "English"},  {"es", "Spanish"},
        {"et", "Estonian"},   {"fi", "Finnish"},    {"fr", "French"},    {"he", "Hebrew"},   {"hu", "Hungarian"},
        {"id", "Indonesian"}, {"is", "Icelandic"},  {"it", "Italian"},   {"ja", "Japanese"}, {"ko", "Korean"},
        {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"nb", "Norwegian"}, {"nl", "Dutch"},    {"no", "Norwegian"},
        {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"},  {"ru", "Russian"},  {"sk", "Slovak"},
        {"sl", "Slovenian"},  {"sv", "Swedish"},    {"th", "Thai"},      {"tr", "Turkish"},  {"uk", "Ukrainian"},
        {"vi", "Vietnamese"}, {"zh", "Chinese"},
    };
    const std::string lang = SystemLanguageTag();
    if (lang.empty() || lang == "C" || lang == "POSIX" || lang.rfind("C.", 0) == 0) return "English";
    // Only the first two letters count: "de_DE.UTF-8" is looked up as "de" and gives "German".
    auto it = names.find(lang.substr(0, 2));
    return it == names.end() ? "Unknown" : it->second;
}

std::optional<LocationData> Device::lastLocation() { return std::nullopt; }
const std::string& Device::persistentDataPath() { return DataPath(); }
void Device::SetPersistentDataPath(std::string path) {
    (Engine::HasCurrent() ? Engine::Current().state<GameDataPath>().path : ProcessDataPath()) = std::move(path);
}

// Follows the system clock, which can be adjusted while running, so differences between two calls
// may even be negative.
double Device::unixTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Device::Quit() { Engine::Current().Quit(); }

}  // namespace engine

#include "platform/device.h"

#include <openssl/evp.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <sys/random.h>

#include "platform/web/browser.h"
#else
#include <ifaddrs.h>
#include <net/if.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/engine.h"

namespace engine {
namespace {

// Per process: the data folder the program was given. A game may have its own (set while its
// engine is current), so games in one process keep their files apart.
std::string& ProcessDataPath() {
    static std::string path;
    return path;
}

struct GameDataPath {
    std::string path;
};

std::string& DataPath() {
    if (Engine::HasCurrent())
        if (auto& game = Engine::Current().state<GameDataPath>().path; !game.empty()) return game;
    return ProcessDataPath();
}

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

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

}  // namespace

int Device::screenWidth() { return Engine::Current().screenWidth(); }
int Device::screenHeight() { return Engine::Current().screenHeight(); }
float Device::dpi() { return Engine::Current().dpi(); }

#ifdef __EMSCRIPTEN__
// In a browser the device is the browser: its user agent is the model and the system, and the
// identifier is made once at random and kept in the data folder (browsers expose no machine id).
std::string Device::deviceModel() {
    const std::string agent = Browser::UserAgent();
    return agent.empty() ? "Web browser" : agent;
}

std::string Device::deviceUniqueIdentifier() {
    const std::string path = DataPath().empty() ? std::string() : DataPath() + "/device-id";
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
#else
std::string Device::deviceModel() {
    std::string vendor = ReadFirstLine("/sys/devices/virtual/dmi/id/sys_vendor");
    std::string product = ReadFirstLine("/sys/devices/virtual/dmi/id/product_name");
    std::string model = vendor.empty() ? product : (product.empty() ? vendor : vendor + " " + product);
    return model.empty() ? "Linux PC" : model;
}

std::string Device::deviceUniqueIdentifier() {
    std::string id = ReadFirstLine("/etc/machine-id");
    if (id.empty()) id = ReadFirstLine("/var/lib/dbus/machine-id");
    const char* user = std::getenv("USER");
    return Sha1Hex("driftace:" + id + ":" + (user ? user : std::to_string(getuid())));
}

std::string Device::operatingSystem() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
        }
    std::string os = std::string(u.sysname) + " " + u.release;
    return pretty.empty() ? os : os + " " + pretty;
}
#endif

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
    std::string lang;
#ifdef __EMSCRIPTEN__
    lang = Browser::LanguageTag();  // "en-GB": the first two letters name the language
    for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#else
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            lang = v;
            break;
        }
    }
#endif
    if (lang.empty() || lang == "C" || lang == "POSIX" || lang.rfind("C.", 0) == 0) return "English";
    auto it = names.find(lang.substr(0, 2));
    return it == names.end() ? "Unknown" : it->second;
}

#ifdef __EMSCRIPTEN__
bool Device::internetReachable() { return Browser::Online(); }
std::string Device::platform() { return "WebGLPlayer"; }
#else
bool Device::internetReachable() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) up = true;
    freeifaddrs(list);
    return up;
}

std::string Device::platform() { return "LinuxPlayer"; }
#endif

std::optional<LocationData> Device::lastLocation() { return std::nullopt; }
const std::string& Device::persistentDataPath() { return DataPath(); }
void Device::SetPersistentDataPath(std::string path) {
    (Engine::HasCurrent() ? Engine::Current().state<GameDataPath>().path : ProcessDataPath()) = std::move(path);
}

double Device::unixTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Device::Quit() { Engine::Current().Quit(); }

}  // namespace engine

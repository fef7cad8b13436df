#include "platform/device.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>

#include "platform/engine.h"

namespace engine {
namespace {

std::string& DataPath() {
    static std::string path;
    return path;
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
    static const char* hex = "0123456789abcdef";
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
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            lang = v;
            break;
        }
    }
    if (lang.empty() || lang == "C" || lang == "POSIX" || lang.rfind("C.", 0) == 0) return "English";
    auto it = names.find(lang.substr(0, 2));
    return it == names.end() ? "Unknown" : it->second;
}

bool Device::internetReachable() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && (a->ifa_flags & IFF_UP) && !(a->ifa_flags & IFF_LOOPBACK)) up = true;
    freeifaddrs(list);
    return up;
}

std::optional<LocationData> Device::lastLocation() { return std::nullopt; }
std::string Device::platform() { return "LinuxPlayer"; }
const std::string& Device::persistentDataPath() { return DataPath(); }
void Device::SetPersistentDataPath(std::string path) { DataPath() = std::move(path); }

double Device::unixTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void Device::Quit() { Engine::Current().Quit(); }

}  // namespace engine

/*
 * Answers Device's machine questions on Linux from system files, environment variables and system
 * calls. Sources that can't be read show up as empty strings, and the methods then fall back to
 * another source or a fixed text.
 */
#include "platform/device.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/device_backend.h"

namespace engine {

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
    // The prefix, the separators and their order are all hashed, so changing any of them gives
    // every machine a new identifier.
    return Sha1Hex("driftace:" + id + ":" + (user ? user : std::to_string(getuid())));
}

std::string Device::operatingSystem() {
    utsname u{};
    if (uname(&u) != 0) return "Linux";
    std::string pretty;
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // Skips the 12 characters of the key; the next line strips the quotes, so
            // PRETTY_NAME="Ubuntu" leaves Ubuntu.
            pretty = line.substr(12);
            if (pretty.size() >= 2 && pretty.front() == '"') pretty = pretty.substr(1, pretty.size() - 2);
        }
    std::string os = std::string(u.sysname) + " " + u.release;
    return pretty.empty() ? os : os + " " + pretty;
}

std::string SystemLanguageTag() {
    // LC_ALL overrides LC_MESSAGES, which overrides LANG; a variable set to an empty text counts
    // as unset.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "";
}

// Sends nothing over the network: true means only that some interface other than loopback is up
// and has an address.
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

}  // namespace engine

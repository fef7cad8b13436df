// Device and application queries: screen, device model and id, operating system, language,
// reachability, location, data paths and quitting.
#pragma once

#include <optional>
#include <string>

namespace engine {

struct LocationData {
    double latitude = 0, longitude = 0, altitude = 0;
    double horizontal_accuracy = 0;
    double timestamp = 0;
};

class Device {
public:
    static int screenWidth();
    static int screenHeight();
    static float dpi();
    // "Linux PC"-style model text of this machine.
    static std::string deviceModel();
    // A stable identifier: the SHA-1 hex of the machine id and the user, never the raw id.
    static std::string deviceUniqueIdentifier();
    static std::string operatingSystem();
    static std::string engineVersion();
    // An English language name such as "English", from the locale environment.
    static std::string systemLanguage();
    static bool internetReachable();
    // No location service on the desktop.
    static std::optional<LocationData> lastLocation();
    // Runtime platform name ("LinuxPlayer", or "LinuxEditor" never: this is a built player).
    static std::string platform();
    // The data folder (preferences, persistent data): the current game's when it was given one
    // (SetPersistentDataPath while its engine is current), else the process's.
    static const std::string& persistentDataPath();
    static void SetPersistentDataPath(std::string path);
    // Unix time in seconds with the fraction (the real clock, also headless).
    static double unixTime();
    static void Quit();
};

}  // namespace engine
